#pragma once

// Keeping non-finite numbers out of a stored app: its JSON writes them as
// null, which no reader takes back. Before a save every such number is set to
// its field's default, and each one is named.

#include "app_builder/document.hpp"

#include <string>
#include <vector>

namespace narvo {

// Sets every float field of the document that is not finite to the field's
// default; returns one line per field set, naming it.
std::vector<std::string> replace_non_finite_gui_fields(GuiAppWorkspaceState& document);

}  // namespace narvo
