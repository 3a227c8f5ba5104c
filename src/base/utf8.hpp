#pragma once

// Small UTF-8 helpers for text read from files written by other tools and
// for texts cut to a display width.

#include <span>
#include <string>
#include <string_view>

namespace narvo {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at `pos` and advances past it. An invalid or truncated
// sequence yields U+FFFD and advances by one byte.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the code point's UTF-8 bytes.
void append_utf8(std::string& out, char32_t c);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const char> bytes);

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Whether the code point has the Unicode Alphabetic property.
bool is_unicode_alphabetic(char32_t c);

// Whether the code point is a format character (general category Cf): drawn
// as nothing, it may sit unseen inside a word (the soft hyphen, the
// zero-width space and joiners, the word joiner, the byte-order mark) or
// reorder the text around it (the bidirectional marks, embeddings,
// overrides and isolates).
bool is_format_character(char32_t c);

// Whether the code point is a number (general category Nd, Nl or No).
bool is_unicode_numeric(char32_t c);

// The text under the Unicode lower-case mapping (no language rules); invalid
// UTF-8 bytes are kept as they are.
std::string unicode_lower(std::string_view text);

// The byte offset of the character at `index`, characters counted by their
// first bytes; the text's size when it holds fewer characters.
std::size_t utf8_offset_of_character(std::string_view text, std::size_t index) noexcept;

// The size in bytes of the text's longest prefix of at most 40 display
// columns (1 for ASCII, 2 for any other character), on a character boundary.
std::size_t display_width_prefix_size(std::string_view text) noexcept;
// Cuts the text in place to that prefix.
void truncate_to_display_width(std::string& text);

}  // namespace narvo
