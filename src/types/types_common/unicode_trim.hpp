#pragma once

#include <string_view>
#include <vector>

namespace narvo {

// The text without leading and trailing white space as Unicode defines it
// (ASCII blanks and controls 9..13, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000); the text is UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);
// The pieces of the text between runs of that white space (none empty).
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace narvo
