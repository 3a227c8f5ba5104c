#pragma once

// How the window's popups close, decided once at the start of each frame
// before anything is drawn: Escape closes the topmost popup (a modal dialog
// answers Escape itself), and a left press outside every open popup closes
// them without reaching anything else: neither the press nor its release acts
// on what lies under the pointer. The popups are the toolkit's popups and the
// top panel's DBC/Bus popup and Hardware Inputs window, which are drawn as
// plain windows below their buttons.

namespace narvo {

struct TopPanelState;

// Drawing code: call after the toolkit's new frame, before the frame is drawn.
void dismiss_popups_step(TopPanelState& top);

}  // namespace narvo
