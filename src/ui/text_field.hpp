#pragma once

#include <string>

namespace narvo {

// A text field that edits a string of any length in place; returns true when
// the text changed this frame.
bool text_field(const char* id, const char* hint, std::string& text, float width);

}  // namespace narvo
