/*
 * Splits or trims UTF-8 text at Unicode white space. Both functions take a sequence's length from
 * its lead byte, check that it fits in the text, and only then decode it. Splitting scans forward
 * once, while trimming works inwards from each end and stops at the first content. The results are
 * views into the caller's text and must not outlive it.
 */
#include "types/types_common/unicode_trim.hpp"

#include <cstdint>

namespace narvo {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the UTF-8 sequence that begins with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The caller must have checked that `at + length` is within the text, as the bytes are read
// without a bounds check. For example, E3 80 80 decodes to 0x3000.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
        default: return byte(0);
    }
}

// Whether a white-space character begins at `at`; its length goes to `length`.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
    length = sequence_length(static_cast<unsigned char>(text[at]));
    // A sequence cut off by the end of the text counts as content and is stepped over one byte at
    // a time.
    if (at + length > text.size()) {
        length = 1;
        return false;
    }
    return is_white_space(decode(text, at, length));
}

}  // namespace

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 1;
        if (white_space_at(text, at, length)) {
            // Adjacent separators leave `at` equal to `piece_start`, so "a  b" gives two pieces
            // and no empty one between them.
            if (at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = at + length;
        }
        at += length;
    }
    // The last piece has no separator after it to trigger the push in the loop.
    if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
    return pieces;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
        if (begin + length > text.size() || !is_white_space(decode(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, by at most three since a sequence
        // has up to four bytes, and never past `begin`.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[start]));
        // The sequence must finish exactly at `end`; otherwise these bytes are content and
        // trimming stops.
        if (start + length != end || !is_white_space(decode(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace narvo
