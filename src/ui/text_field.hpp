#pragma once

#include <optional>
#include <string>

namespace narvo {

// A text field that edits a string of any length in place; returns true when
// the text changed this frame.
bool text_field(const char* id, const char* hint, std::string& text, float width);

}  // namespace narvo

namespace narvo {

// A text field whose edits count once they are committed (Enter or leaving the
// field): the typing goes to a buffer of the field; the committed text is
// returned then, nothing in other frames.
std::optional<std::string> committed_text_field(const char* id, const char* hint, const std::string& value, float width);

}  // namespace narvo
