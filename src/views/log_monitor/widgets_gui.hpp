#pragma once

// Texts shared by the Log Monitor's popups (drawing code).

namespace narvo {

// A heading in strong text (a note is widgets' dimmed_text).
void log_heading(const char* text);

}  // namespace narvo
