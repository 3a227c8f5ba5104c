/*
 * Trims Unicode white space from both ends of UTF-8 text in one forward pass, decoding a character
 * at a time and remembering where content first starts and last ends. The result is a view into
 * the caller's text, so it must not outlive it.
 */
#include "types/text_trim.hpp"

#include <cstddef>
#include <cstdint>

namespace narvo {
namespace {

// Decodes one well-formed UTF-8 sequence at `pos`; returns U+FFFD and a length of
// one for anything else, so a malformed byte never counts as white space.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t count = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3;
        c = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    // pos + count is the index of the sequence's last byte, so this catches text that stops short.
    if (pos + count >= text.size()) return 0xFFFD;
    for (std::size_t i = 1; i <= count; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits: C2 A0 gives 0x02, then 0xA0.
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    // Set only once the whole sequence has passed, so a failure advances the caller by one byte.
    length = count + 1;
    return c;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen_content = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        const char32_t c = decode_at(text, pos, length);
        if (!is_unicode_white_space(c)) {
            if (!seen_content) begin = pos;
            seen_content = true;
            // Moving the end at each content character keeps inner white space: "  a b " gives
            // begin 2 and end 5.
            end = pos + length;
        }
        pos += length;
    }
    return seen_content ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace narvo
