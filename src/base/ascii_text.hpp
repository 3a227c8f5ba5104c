#pragma once

// Small ASCII text steps for hot parsing and writing loops, where the locale
// and Unicode forms would cost too much.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// Whether `text` equals `lower`, a lower-case ASCII word, without regard to ASCII case.
inline bool equals_lower_ascii(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 when it is none.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `c` is a hexadecimal digit (0-9, a-f, A-F).
inline bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// The number `digits` writes in `base` (10 or 16; letters of either case), or
// none when it is empty, holds another character or exceeds `max`.
inline std::optional<std::uint64_t> parse_digits_in_base(std::string_view digits, unsigned base,
                                                         std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
        if (value > (max - static_cast<unsigned>(digit)) / base) return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

// The number the hexadecimal `digits` write (no prefix, no sign), or none
// when they are empty, hold another character or exceed `max`.
inline std::optional<std::uint64_t> parse_hex_digits(std::string_view digits,
                                                     std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    return parse_digits_in_base(digits, 16, max);
}

// Appends `value` in upper-case hexadecimal, without prefix or leading zeros.
inline void append_upper_hex(std::string& out, std::uint64_t value) {
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0) out.push_back(digits[--count]);
}

}  // namespace narvo
