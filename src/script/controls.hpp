#pragma once

// What the Script tab's run controls do to the workspace: check, arm and stop
// one script.

#include <cstddef>

#include "script/workspace.hpp"

namespace narvo {

// Checks script `index` after synchronising its sections (an error names the
// section and its line there): on success the error text is cleared and the status reads "Script syntax ok."; on failure
// the error text is kept, the script is disarmed and the status reads
// "Script syntax error.". Returns whether the script passed.
bool check_script_syntax_button(ScriptWorkspaceState& workspace, std::size_t index);

// Arm: the check; when it passes, the store reset, the script enabled and
// armed, the status "{} armed.".
void arm_script(ScriptWorkspaceState& workspace, std::size_t index);
// Stop: the script disarmed, the status "{} stopped.".
void disarm_script(ScriptWorkspaceState& workspace, std::size_t index);

}  // namespace narvo
