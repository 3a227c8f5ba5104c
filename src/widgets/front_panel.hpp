#pragma once

// A panel that floats over the window's tabs (a tab's tool panel, a lookup
// list, a tab's own pop-up window) is drawn in front of the docked tabs and
// the floating surfaces, but below every open popup: the modal dialogs (the
// file dialog is one), menus and lists, its own ones included.

namespace narvo {

// Called inside such a panel, after its Begin, each frame it is drawn.
void keep_panel_in_front();

}  // namespace narvo
