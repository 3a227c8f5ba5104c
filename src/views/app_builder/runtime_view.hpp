#pragma once

// The running app as one body: a canvas in the app's background colour,
// scrolling both ways when the area is smaller than the app, the widgets
// centred on it (Shapes and Lines under the others), each drawn in run mode
// in a child area at its rectangle. Clicks reach the runtime as widget-click
// requests, in drawing order.

#include "app_builder/document.hpp"

namespace narvo {

// Draws the document's widgets filling the current window's remaining area.
void show_app_package_body(GuiAppWorkspaceState& document);

}  // namespace narvo
