#pragma once

// The pointer on the editor's two canvases, one interaction for both (drawing
// code): a press takes hold of an item's body or resize handle, or starts a
// selection rectangle on the background; a drag moves the item (with the
// multiple selection it belongs to, each item kept on the canvas) or resizes
// it, one undo step a gesture; a release without a drag is a click (Shift or
// Ctrl add to the selection or take away from it) and a rectangle selects what
// it meets. The logic canvas's items are blocks: a press on a node's output
// dot starts a link, which a click on the next node finishes, and a click on
// the background selects the link near it. The layout canvas's items are
// widgets: a double click on one opens its appearance window. What a press
// took hold of is kept in the toolkit's storage of the canvas's scroll area
// from the press to the release.

#include "app_builder/document.hpp"

#include <cstdint>
#include <imgui.h>

namespace narvo {

enum class GuiCanvas : std::uint8_t { Logic, Layout };

// Call right after the canvas's invisible button, which covers the canvas of
// `size` with its top left corner at `origin` on screen.
void handle_gui_canvas_input(GuiAppWorkspaceState& state, GuiCanvas canvas, ImVec2 origin, GuiVec2 size);

}  // namespace narvo
