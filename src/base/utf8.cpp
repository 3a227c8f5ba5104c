/*
 * Decodes, encodes, checks and cuts UTF-8 text. Decoding rests on one strict sequence check:
 * utf8_next turns its failure into U+FFFD and a one-byte step, while utf8_lossy skips the whole
 * broken prefix for each replacement. is_valid_utf8 applies the same rules in a loop of its own,
 * with a fast path for ASCII. The offset and width functions only classify bytes and do not
 * validate them.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "base/code_point_ranges.hpp"

namespace narvo {
namespace {

// Length of the valid sequence at `pos` (1..4), or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos, char32_t& out) {
    // Reads without a bounds check: pos must be below text.size(), and bytes after the first are
    // read only once the length check has passed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // These bounds apply to the second byte alone. E0 needs at least A0 and F0 at least 90, or the
    // value would fit a shorter form; ED stops at 9F to keep out surrogates, and F4 at 8F to stay
    // within U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    out = value;
    return length;
}

// Length of the longest prefix at `pos` that starts a valid sequence (at least 1),
// so that one replacement character stands for one broken sequence.
std::size_t broken_sequence_length(std::string_view text, std::size_t pos) {
    // The lead and second-byte ranges must stay in step with valid_sequence_length, or the two
    // would disagree on where a sequence breaks.
    const unsigned char b0 = static_cast<unsigned char>(text[pos]);
    std::size_t expected = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        expected = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        expected = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        expected = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t length = 1;
    // The byte that breaks the sequence is not counted, so it is decoded afresh: E2 82 41 gives 2,
    // and 41 is then read as "A".
    while (length < expected && pos + length < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos + length]);
        const unsigned char lo = length == 1 ? low : 0x80;
        const unsigned char hi = length == 1 ? high : 0xBF;
        if (b < lo || b > hi) break;
        ++length;
    }
    return length;
}

}  // namespace

// The value is not checked, so a surrogate would be written as three bytes that is_valid_utf8
// rejects. U+20AC takes the third branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Needs pos below text.size(); the first byte is read unchecked.
char32_t utf8_next(std::string_view text, std::size_t& pos) {
    char32_t value = 0;
    const std::size_t length = valid_sequence_length(text, pos, value);
    if (length == 0) {
        ++pos;
        return kReplacementCharacter;
    }
    pos += length;
    return value;
}

std::string utf8_lossy(std::span<const char> bytes) {
    const std::string_view text(bytes.data(), bytes.size());
    std::string out;
    // Only a starting size: a single broken byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII are copied in one append, without decoding each character.
        std::size_t ascii_end = pos;
        while (ascii_end < text.size() && static_cast<unsigned char>(text[ascii_end]) < 0x80) ++ascii_end;
        out.append(text.substr(pos, ascii_end - pos));
        pos = ascii_end;
        if (pos == text.size()) break;
        char32_t value = 0;
        const std::size_t length = valid_sequence_length(text, pos, value);
        if (length != 0) {
            out.append(text.substr(pos, length));
            pos += length;
        } else {
            out += "\xEF\xBF\xBD";
            pos += broken_sequence_length(text, pos);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        if (end - p >= 8) {
            std::uint64_t word;
            // memcpy allows a read from any alignment. The mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        std::uint32_t lowest;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, lowest = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, lowest = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, lowest = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        // The remaining count includes the lead byte, so a three-byte sequence, with extra 2,
        // needs at least 3.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        // The lead tests above are looser than the rules, so the decoded value settles it: C0 80
        // gives 0, below 0x80, and F5 80 80 80 gives 0x140000, above the limit.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::size_t utf8_offset_of_character(std::string_view text, std::size_t index) noexcept {
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // Continuation bytes do not start a character. In C3 A9 61, index 1 gives offset 2.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
        if (seen == index) return pos;
        ++seen;
    }
    return text.size();
}

std::size_t display_width_prefix_size(std::string_view text) noexcept {
    constexpr std::size_t kMaxColumns = 40;
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        const std::size_t width = lead < 0x80 ? 1 : 2;
        // A character that would cross the limit is left out whole: after 39 ASCII characters a
        // two-column one would reach 41, so the prefix stays at 39 bytes.
        if (columns + width > kMaxColumns) return at;
        columns += width;
        // A cut-off last sequence can carry at past the end; the loop then stops and the text's
        // own size is returned.
        at += length;
    }
    return text.size();
}

void truncate_to_display_width(std::string& text) { text.resize(display_width_prefix_size(text)); }

namespace {

// The code points of general category Cf (Unicode 15).
constexpr CodePointRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

bool is_format_character(char32_t c) { return in_code_point_ranges(kFormatCharacters, c); }

}  // namespace narvo
