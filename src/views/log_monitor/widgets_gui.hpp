#pragma once

// Texts shared by the Log Monitor's popups (drawing code).

namespace narvo {

// A heading in strong text; a note in weak text.
void log_heading(const char* text);
void log_note(const char* text);

}  // namespace narvo
