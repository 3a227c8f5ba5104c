#pragma once

// Field splitting and number reading shared by the text log readers.

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "base/text_trim.hpp"

namespace narvo::log_text {

// Byte length of the white-space character at `at`, 0 when there is none:
// ASCII blanks and the other characters of the Unicode White_Space property
// (a no-break space between fields separates them as a blank does).
inline std::size_t blank_length(std::string_view line, std::size_t at) {
    if (static_cast<unsigned char>(line[at]) < 0x80) return is_ascii_white_space(line[at]) ? 1 : 0;
    std::size_t next = at;
    return is_unicode_white_space(utf8_next(line, next)) ? next - at : 0;
}

// The pieces of a line between runs of white space. Only the first
// `kStored` are kept; `count` is the number of all of them.
struct Fields {
    static constexpr std::size_t kStored = 128;
    std::array<std::string_view, kStored> items;
    std::size_t count = 0;

    explicit Fields(std::string_view line) {
        std::size_t at = 0;
        while (true) {
            while (at < line.size()) {
                const std::size_t blank = blank_length(line, at);
                if (blank == 0) break;
                at += blank;
            }
            if (at == line.size()) break;
            const std::size_t start = at;
            while (at < line.size() && blank_length(line, at) == 0) ++at;
            if (count < kStored) items[count] = line.substr(start, at - start);
            ++count;
        }
    }
    // Field number n, counted from 1 (empty when absent).
    [[nodiscard]] std::string_view at(std::size_t n) const noexcept {
        return n >= 1 && n <= count && n <= kStored ? items[n - 1] : std::string_view{};
    }
};

inline bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

inline std::string_view strip_plus(std::string_view text) noexcept {
    return !text.empty() && text.front() == '+' ? text.substr(1) : text;
}

// An unsigned number of the given base with an optional leading "+"; nothing on
// any other character or when it exceeds `limit`.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base, std::uint64_t limit) noexcept {
    text = strip_plus(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > limit) return std::nullopt;
    return value;
}

// A decimal signed 32-bit number with an optional sign.
inline std::optional<std::int32_t> parse_int32(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// A floating-point number with an optional leading "+" (infinities and NaN included).
inline std::optional<double> parse_float(std::string_view text) noexcept {
    text = strip_plus(text);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Overflowing magnitudes are infinite, underflowing ones zero.
        bool small = false;
        for (char c : text) {
            if (c == 'e' || c == 'E') {
                small = text.find('-', static_cast<std::size_t>(&c - text.data())) != std::string_view::npos;
                break;
            }
        }
        const bool negative = text.front() == '-';
        if (small) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace narvo::log_text
