#pragma once

// Text helpers: trimming by the Unicode White_Space property for names and notes typed by
// users, trimming by ASCII white space and ASCII lowering for device and system texts.

#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end. Invalid UTF-8 bytes are kept.
std::string_view trim_unicode(std::string_view text);

// The text without Unicode white space at its start.
std::string_view trim_unicode_start(std::string_view text);

// The text without ASCII white space (space, \t, \r, \n, \f, \v) at either end.
std::string_view trim_ascii(std::string_view text);

// The text with ASCII letters A-Z lowered (other bytes unchanged).
std::string ascii_lower(std::string_view text);

// The pieces of the text between runs of Unicode white space (none empty).
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Whether the text is empty after trimming.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace narvo
