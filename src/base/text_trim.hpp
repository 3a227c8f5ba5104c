#pragma once

// Text helpers: the blank-character rules, trimming by the Unicode White_Space property for
// names and notes typed by users, trimming by ASCII white space and ASCII lowering for device
// and system texts.

#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The blank characters come in three sets, each kept by the texts that use it:
// Unicode White_Space (typed names and notes, log fields beyond ASCII), ASCII white
// space (device, system and log texts) and space, tab, CR and LF (DBC text, where a
// form feed or vertical tab is not a blank).

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Space, \t, \r, \n, \f or \v.
constexpr bool is_ascii_white_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Space, \t, \r or \n.
constexpr bool is_space_tab_or_line_end(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without Unicode white space at either end. Invalid UTF-8 bytes are kept.
std::string_view trim_unicode(std::string_view text);

// The text without Unicode white space at its start.
std::string_view trim_unicode_start(std::string_view text);

// The text without ASCII white space (space, \t, \r, \n, \f, \v) at either end.
std::string_view trim_ascii(std::string_view text);

// The text with ASCII letters A-Z lowered (other bytes unchanged).
std::string ascii_lower(std::string_view text);
constexpr char ascii_lower_char(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The pieces of the text between runs of Unicode white space (none empty).
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Whether the text is empty after trimming Unicode white space.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace narvo
