/*
 * Converts command text to numbers with std::from_chars, which ignores the locale and skips no
 * leading blanks. Each reader drops at most one leading plus, since from_chars accepts none, and
 * succeeds only when the whole remaining text is consumed. The 32-bit unsigned reader narrows the
 * 64-bit result, and saturating_u64 works on a double that has already been read.
 */
#include "command/number_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace narvo {

std::optional<std::uint64_t> read_u64_digits(std::string_view digits, int base) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // A lone "+" is empty by now, and "++5" or "+-5" still starts with a sign, so all three give
    // nullopt.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    std::uint64_t value = 0;
    // No base prefix is understood: "0x1F" in base 16 stops after the "0", and the end check then
    // rejects it.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_u32_digits(std::string_view digits, int base) {
    const auto value = read_u64_digits(digits, base);
    // Checked before the cast, which would wrap 4294967296 to 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> read_i32(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars takes a minus itself, so without this test "+-5" would read as -5.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> read_f64(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // On a range error from_chars leaves value untouched, so the result is built from the
        // text: "1e-400" gives 0 and "-1e400" gives negative infinity.
        const std::size_t exponent = text.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && text.substr(exponent + 1).starts_with('-');
        const bool negative = text.starts_with('-');
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc{}) return std::nullopt;
    return value;
}

std::uint64_t saturating_u64(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    // The literal is 2^64, which a double holds exactly; casting it or anything larger to u64
    // would be undefined behaviour.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace narvo
