#pragma once

// Single- and multi-line text fields that edit a string of any length in place, shared by
// the tabs and the window parts.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// A text field that edits a string of any length in place, with the editor's
// own flags (ImGuiInputTextFlags) added; returns true when the text changed
// this frame, or with EnterReturnsTrue when Enter was pressed.
bool text_field(const char* id, const char* hint, std::string& text, float width, int flags = 0);

// What a text field did this frame.
struct TextFieldResponse {
    bool changed = false;
    bool activated = false;    // took keyboard focus
    bool deactivated = false;  // lost keyboard focus
    bool hovered = false;
};

// How many bytes of a text a field keeps: the size of its longest prefix
// within the field's limit, on a character boundary.
using KeptPrefix = std::size_t (*)(std::string_view text);

// A text field that keeps only the prefix `kept` allows of a text typed or
// pasted into it: the rest is cut at once, in the editor's own buffer too, so
// the field never shows more than it keeps. A longer text handed in stays as
// it is until it is edited. Returns true when the text changed this frame.
bool prefix_limited_text_field(const char* id, const char* hint, std::string& text, KeptPrefix kept, float width,
                               int flags = 0);

// A text field that edits at most `max_bytes` bytes of UTF-8 text, refusing a
// typed or pasted text that would go past them, with the editor's own flags
// added; returns true when the text changed this frame.
bool bounded_text_field(const char* id, const char* hint, std::string& text, std::size_t max_bytes, float width,
                        int flags = 0);

// A text field without a fill or border of its own, for a field drawn inside
// a cell or frame that the caller paints; says what the field did this frame.
TextFieldResponse unframed_text_field(const char* id, const char* hint, std::string& text, float width);

// Answers true for a typed character the field drops.
using DroppedCharacter = std::function<bool(unsigned int character)>;

// A multi-line text field of width by height, in the window's usual frame and
// fill, that edits a string of any length in place, with the editor's own
// flags (ImGuiInputTextFlags) added and the typed characters `drop` answers
// true for left out; returns true when the text changed this frame.
bool framed_multiline_text_field(const char* id, std::string& text, float width, float height, int flags = 0,
                                 const DroppedCharacter& drop = {});

// A multi-line text field of width by height that edits a string of any length in
// place, without a frame or fill of its own; returns true when the text
// changed this frame.
bool multiline_text_field(const char* id, std::string& text, float width, float height);

// A text field whose edits count once they are committed (Enter or leaving the
// field): the typing goes to a buffer of the field; the committed text is
// returned then, nothing in other frames.
std::optional<std::string> committed_text_field(const char* id, const char* hint, const std::string& value, float width);

}  // namespace narvo
