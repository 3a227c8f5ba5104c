#pragma once

// Checking an app for references that cannot work when it runs: missing
// widgets, blocks, Variable blocks and timers, repeated ids, Condition blocks
// without both branches, links to nowhere and frames too long to send.

#include "app_builder/document.hpp"

#include <string>
#include <vector>

namespace narvo {

// The issues found, in the order found; empty when there is none.
std::vector<std::string> validate_gui_app(const GuiAppWorkspaceState& document);

}  // namespace narvo
