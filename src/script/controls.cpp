/*
 * Applies check, arm and stop to the script at an index; an index past the end changes nothing.
 * Arming runs the check first and goes no further when it fails, while stopping clears only the
 * running flag and leaves the script enabled.
 */
#include "script/controls.hpp"

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "script/section_lines.hpp"

namespace narvo {

bool check_script_syntax_button(ScriptWorkspaceState& workspace, std::size_t index) {
    if (index >= workspace.scripts.size()) return false;
    ScriptItem& script = workspace.scripts[index];
    // A change found here marks the sources dirty even when the check below then fails.
    if (script.sync_sections()) workspace.sources_dirty = true;
    if (auto failure = check_script_item_syntax(script, workspace.declared_names())) {
        script.error_text = std::move(*failure);
        script.running = false;
        workspace.status_text = "Script syntax error.";
        return false;
    }
    script.error_text.reset();
    workspace.status_text = "Script syntax ok.";
    return true;
}

void arm_script(ScriptWorkspaceState& workspace, std::size_t index) {
    if (!check_script_syntax_button(workspace, index)) return;
    // Reached only after a passed check, so a syntax error leaves the system variables as they
    // were.
    reset_system_variable_store(workspace);
    ScriptItem& script = workspace.scripts[index];
    script.enabled = true;
    script.running = true;
    workspace.status_text = fmt::format("{} armed.", quoted_name(script.name));
}

void disarm_script(ScriptWorkspaceState& workspace, std::size_t index) {
    if (index >= workspace.scripts.size()) return;
    ScriptItem& script = workspace.scripts[index];
    script.running = false;
    workspace.status_text = fmt::format("{} stopped.", quoted_name(script.name));
}

}  // namespace narvo
