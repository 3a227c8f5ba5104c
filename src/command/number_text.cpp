/*
 * Turns numbers into display text. Doubles pass a check for NaN and infinity first, then whole
 * values print without a point and others get six decimals, with the shortest fixed form as the
 * fallback. The optional and labelled forms go through format_compact_number, so they share its
 * rules.
 */
#include "command/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace narvo {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

std::optional<std::string> non_finite_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return std::nullopt;
}

}  // namespace

std::string format_plain_float(double value) {
    if (auto text = non_finite_text(value)) return *text;
    // The longest shortest-form fixed text of a double, a tiny value with over 300 leading zeros,
    // stays well under 512 characters, so to_chars cannot run out of room.
    std::array<char, 512> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

std::string format_compact_number(double value) {
    if (auto text = non_finite_text(value)) return *text;
    // The tolerance is absolute, about 2.2e-16, so 1e-17 also counts as whole and prints as "0".
    if (std::fabs(value - std::trunc(value)) < kEpsilon) return fmt::format("{:.0f}", value);
    std::string text = fmt::format("{:.6f}", value);
    while (text.ends_with('0')) text.pop_back();
    // Only zeros followed the point: 1.9999999 rounds to "2.000000" and strips to "2.", so the
    // plain form is used to keep the difference from 2 visible.
    if (text.ends_with('.')) return format_plain_float(value);
    return text;
}

std::string format_optional_number(std::optional<double> value) {
    return value ? format_compact_number(*value) : std::string("-");
}

std::string format_optional_count(std::optional<std::uint64_t> value) {
    return value ? fmt::format("{}", *value) : std::string("(none)");
}

std::string format_value_with_label(double value, const std::optional<std::string>& label) {
    std::string text = format_compact_number(value);
    if (label) text += fmt::format(" ({})", *label);
    return text;
}

std::string format_seconds(std::uint64_t microseconds) {
    return fmt::format("{:.6f}", static_cast<double>(microseconds) / 1'000'000.0);
}

std::string format_id(std::uint32_t id) { return fmt::format("0x{:X}", id); }

}  // namespace narvo
