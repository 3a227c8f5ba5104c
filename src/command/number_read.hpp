#pragma once

// Number readers of the command texts: whole-text digit runs, signed 32-bit
// decimals, 64-bit floats that saturate, and the float-to-count conversion.

#include <cstdint>
#include <optional>
#include <string_view>

namespace narvo {

// Digits of the base only (an optional leading "+"), the whole text, fitting u64.
std::optional<std::uint64_t> read_u64_digits(std::string_view digits, int base);
// As read_u64_digits, fitting u32.
std::optional<std::uint32_t> read_u32_digits(std::string_view digits, int base);
// Decimal with an optional "+" or "-", in the i32 range.
std::optional<std::int32_t> read_i32(std::string_view text);
// A decimal float (optional sign, fraction, exponent, inf, nan); a value beyond
// the range reads as an infinity, one below it as zero.
std::optional<double> read_f64(std::string_view text);
// Truncated toward zero; negative and NaN give 0, beyond the range the maximum.
std::uint64_t saturating_u64(double value);

}  // namespace narvo
