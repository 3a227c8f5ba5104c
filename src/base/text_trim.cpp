/*
 * Trims and splits text by returning views into the caller's buffer, so those results must not
 * outlive it; lowering builds a new string. The Unicode functions step through the text with
 * utf8_next, which moves ahead even on broken bytes, so their loops end, and reports such bytes as
 * U+FFFD, which is not white space.
 */
#include "base/text_trim.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace narvo {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    // Text that starts and ends with a visible ASCII character, the common
    // case, is kept whole without decoding it: an ASCII byte is always a
    // character of its own.
    const auto visible_ascii = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
    // Blank text leaves begin at the size and end at 0, which selects the empty view. For " a b "
    // begin becomes 1 and end 4, keeping "a b".
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!is_unicode_white_space(utf8_next(text, pos))) {
            begin = std::min(begin, start);
            end = pos;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string_view trim_unicode_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves a copy, so pos stays on the first visible character.
        std::size_t next = pos;
        if (!is_unicode_white_space(utf8_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_ascii(std::string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), is_ascii_white_space);
    // The backward search stops at first, so for blank text both ends meet instead of crossing.
    const auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), is_ascii_white_space).base();
    return {first, last};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (is_unicode_white_space(utf8_next(text, pos))) {
            // Within a run of white space start equals piece_start, so no empty piece is added.
            if (start > piece_start) pieces.push_back(text.substr(piece_start, start - piece_start));
            piece_start = pos;
        }
    }
    if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
    return pieces;
}

}  // namespace narvo
