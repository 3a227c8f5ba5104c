#pragma once

namespace narvo {

class ModalDialogs;

// Draws the oldest pending dialog as a modal window and records its answer.
void draw_modal_dialogs(ModalDialogs& dialogs);

}  // namespace narvo
