#pragma once

// Small controls shared by the Log Monitor's popups (drawing code).

namespace narvo {

// A button with the dialogs' look: fill (245, 245, 245), 1-point stroke
// (165, 165, 165), corner radius 4; `highlighted` fills it (218, 235, 248).
bool log_dialog_button(const char* label, bool enabled = true, const char* hover = nullptr, bool highlighted = false);

// A heading in strong text; a note in weak text.
void log_heading(const char* text);
void log_note(const char* text);

}  // namespace narvo
