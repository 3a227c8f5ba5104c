#pragma once

// Repairs of the prompt editor's text after each frame, for input methods:
// a symbol typed with Shift that reached the program only as a key press, and
// loose Hangul jamo composed into syllables. Positions are in characters
// (Unicode scalar values), never inside one.
//
// The window's toolkit delivers no pre-edit and no committed input-method
// text to the editor: committed text arrives as typed characters, so there is
// no separate repair for committed punctuation, and nothing is ever composing.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace narvo {

// The editor's cursor: the caret and the other end of a selection.
struct PromptCursor {
    std::size_t caret = 0;
    std::size_t anchor = 0;
    friend bool operator==(const PromptCursor&, const PromptCursor&) = default;
};

// Replaces the selection, or inserts at the caret, with `insert` (both ends
// limited to the text); gives the caret after the inserted text.
std::size_t insert_text_at_cursor(std::string& text, PromptCursor cursor, std::string_view insert);

// The symbol a key gives with Shift on a US layout, the key named by its
// unshifted character ('2' gives '@', ';' gives ':'); letters and other keys give none.
std::optional<char> shifted_symbol(char unshifted_key);

// The symbol to insert for this frame's Shift presses (unshifted keys, in
// order; Ctrl, Alt and Super presses left out): the last one with a symbol,
// but only when the editor received no typed character in the frame (another
// layout's Shift+key then gave its own character) and the character before
// an empty selection's caret is not already that symbol.
std::optional<char> missed_shifted_symbol(std::span<const char> shifted_keys, bool received_text,
                                          std::string_view text, std::optional<PromptCursor> cursor);

// Loose Hangul compatibility jamo composed into syllables, with the caret
// moved along; none when no syllable forms.
struct ComposedText {
    std::string text;
    std::size_t caret = 0;
    friend bool operator==(const ComposedText&, const ComposedText&) = default;
};
std::optional<ComposedText> compose_hangul_jamo(std::string_view text, std::size_t caret);

}  // namespace narvo
