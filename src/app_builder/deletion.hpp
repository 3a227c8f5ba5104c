#pragma once

// Deleting what is selected in the editor: the Delete key and the
// inspector's delete buttons, each after one undo snapshot.

#include "app_builder/document.hpp"

#include <cstddef>

namespace narvo {

// The first that applies: the selected widgets; the selected blocks with
// their links; the one selected widget (then the first widget remaining is
// selected); the one selected block with its links (likewise); the selected
// link. False, with nothing recorded, when nothing is selected.
bool delete_gui_selection(GuiAppWorkspaceState& state);

// Removes the link at `index` of the list and clears the link selection.
void delete_gui_link_at(GuiAppWorkspaceState& state, std::size_t index);

}  // namespace narvo
