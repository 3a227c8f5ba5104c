#pragma once

// The number forms of the tool blocks.

#include <cstdint>
#include <optional>
#include <string>

namespace narvo {

// A whole number without decimals; else six decimals without trailing zeros,
// and, when six decimals would show no digit, the shortest exact text
// (2.0000001, 0.0000001). "NaN", "inf", "-inf".
std::string format_compact_number(double value);
// The compact number, or "-".
std::string format_optional_number(std::optional<double> value);
// The count, or "(none)".
std::string format_optional_count(std::optional<std::uint64_t> value);
// The compact number, then " (label)" when there is a label.
std::string format_value_with_label(double value, const std::optional<std::string>& label);
// The shortest text that reads back as the same double, never with an
// exponent; integral values without a point.
std::string format_plain_float(double value);
// Microseconds as seconds with exactly six decimals.
std::string format_seconds(std::uint64_t microseconds);
// "0x" and upper-case hexadecimal without leading zeros.
std::string format_id(std::uint32_t id);

}  // namespace narvo
