/*
 * Turns visible ranges and axis lengths into round grid steps, mark positions and tick texts, and
 * fits labels by estimated character widths. For a time axis, time_axis_grid_spacer has to run
 * before format_time_tick, because it stores the unit and decimal count that the formatter reads
 * from the shared TimeAxisLabelState. Its three spacings, kept largest first, suit grid_marks.
 * Value ticks need no stored state: their decimals follow from the step passed in.
 */
#include "plot/axis.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace narvo::plot {

namespace {

constexpr double kMinAxisDivisor = 100.0;
constexpr double kAxisMarginPoints = 80.0;
constexpr unsigned kMaxTimeDecimals = 6;
constexpr float kUnitsPerFontSize = 0.58F;
constexpr float kEllipsisUnits = 3.0F;
constexpr float kMinFontSize = 7.0F;

// Number of decimals that shows a step of `step`: ceil(-log10(step)), at least 0.
unsigned decimals_for_step(double step) {
    // A step of 0.05 gives 1.3, rounded up to 2 decimals; a step of 20 gives a negative number and
    // so none.
    const double d = std::ceil(-std::log10(step));
    return d > 0.0 ? static_cast<unsigned>(std::min(d, 17.0)) : 0U;
}

// Rounds up to 1, 2, 5 or 10 times the power of ten at or below raw: 0.03 has p = 0.01 and becomes
// 0.05, while 7 becomes 10.
double nice_step(double raw) {
    // The negated comparison also catches NaN, which would pass a plain raw <= 0 test.
    if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    if (raw <= p) return p;
    if (raw <= 2.0 * p) return 2.0 * p;
    if (raw <= 5.0 * p) return 5.0 * p;
    return 10.0 * p;
}

float char_units(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || c == U' ') return 0.35F;
    if (c < 128) return 1.0F;
    if (c >= 0xAC00 && c <= 0xD7A3) return 1.65F;
    return 1.25F;
}

}  // namespace

double time_unit_factor(TimeAxisUnit unit) {
    switch (unit) {
        case TimeAxisUnit::Milliseconds: return 1000.0;
        case TimeAxisUnit::Seconds: return 1.0;
        case TimeAxisUnit::Minutes: return 1.0 / 60.0;
        case TimeAxisUnit::Hours: return 1.0 / 3600.0;
    }
    return 1.0;
}

std::string_view time_unit_word(TimeAxisUnit unit) {
    switch (unit) {
        case TimeAxisUnit::Milliseconds: return "msec";
        case TimeAxisUnit::Seconds: return "sec";
        case TimeAxisUnit::Minutes: return "min";
        case TimeAxisUnit::Hours: return "hour";
    }
    return "sec";
}

TimeAxisUnit time_unit_for_span(double span) {
    if (span < 1.0) return TimeAxisUnit::Milliseconds;
    if (span < 120.0) return TimeAxisUnit::Seconds;
    if (span < 7200.0) return TimeAxisUnit::Minutes;
    return TimeAxisUnit::Hours;
}

std::string time_axis_title(double span_seconds) {
    return fmt::format("Time [{}]", time_unit_word(time_unit_for_span(span_seconds)));
}

TimeGridSpacing time_axis_grid_spacer(TimeAxisLabelState& state, float axis_length, double low, double high) {
    const double span = std::abs(high - low);
    const TimeAxisUnit unit = time_unit_for_span(span);
    const double factor = time_unit_factor(unit);
    // The divisor never falls below 100, so a very short axis cannot divide by zero or a negative
    // length. Example: 900 s over 880 points gives 80 * 900 / 800 = 90 s.
    const double raw = kAxisMarginPoints * span / std::max(static_cast<double>(axis_length) - kAxisMarginPoints,
                                                            kMinAxisDivisor);
    // Rounding happens in the displayed unit, so that labels are round there, and the result goes
    // back to seconds: 90 s is 1.5 min, which becomes 2 min, or 120 s. The tenth, 0.2 min, then
    // needs one decimal.
    const double step = nice_step(raw * factor) / factor;
    const double minor = step / 10.0 * factor;
    state.unit = unit;
    state.decimals = minor > 0.0 ? std::min(decimals_for_step(minor), kMaxTimeDecimals) : 0U;
    return TimeGridSpacing{step, step / 2.0, step / 10.0};
}

std::vector<GridMark> grid_marks(double low, double high, const std::vector<double>& spacings, std::size_t max_marks) {
    std::vector<GridMark> marks;
    if (!std::isfinite(low) || !std::isfinite(high)) return marks;
    if (low > high) std::swap(low, high);
    for (double spacing : spacings) {
        if (!(spacing > 0.0) || !std::isfinite(spacing)) continue;
        // Marks are counted as whole multiples of the spacing, so they stay in place while the
        // range scrolls, and multiplying avoids the error that repeated adding would build up.
        const double first = std::ceil(low / spacing);
        const double last = std::floor(high / spacing);
        // The limit holds for each spacing separately, so a too dense fine grid is dropped while
        // the coarser marks stay.
        if (last - first + 1.0 > static_cast<double>(max_marks)) continue;
        for (double k = first; k <= last; k += 1.0) {
            const double position = k * spacing;
            const double tolerance = spacing * 1e-6;
            // The earlier spacing keeps a shared position, which is why callers pass the largest
            // first. The tolerance absorbs rounding between, say, 3 * 0.1 and 0.3.
            const bool taken = std::any_of(marks.begin(), marks.end(), [&](const GridMark& m) {
                return std::abs(m.position - position) <= tolerance;
            });
            if (!taken) marks.push_back(GridMark{position, spacing});
        }
    }
    std::sort(marks.begin(), marks.end(), [](const GridMark& a, const GridMark& b) { return a.position < b.position; });
    return marks;
}

std::string format_fixed(double value, unsigned decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // A value that rounds to zero reads "0.00", never "-0.00".
    if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

std::string format_time_tick(const TimeAxisLabelState& state, double seconds) {
    double v = seconds * time_unit_factor(state.unit);
    // Anything under half of the last shown digit becomes zero: with one decimal, 0.04 is below
    // 0.05.
    if (std::abs(v) < 0.5 * std::pow(10.0, -static_cast<double>(state.decimals))) v = 0.0;
    return format_fixed(v, state.decimals);
}

std::string format_value_tick(std::optional<std::pair<double, double>> real_range, bool normalized, double position,
                              double step) {
    if (normalized && real_range) {
        const auto [low, high] = *real_range;
        const double width = high - low;
        const double shown = position * width + low;
        const double scaled = step * std::abs(width);
        // The step is scaled to real units before decimals are chosen: for range 10 to 12,
        // position 0.25 and step 0.25, the value is 10.5 and the scaled step 0.5, giving "10.5".
        const unsigned d = (width == 0.0 || std::isnan(width) || !(scaled > 0.0)) ? 2U : decimals_for_step(scaled);
        return format_fixed(shown, d);
    }
    if (std::abs(position) < 0.000001) return "0";
    return format_fixed(position, step > 0.0 ? decimals_for_step(step) : 2U);
}

std::string format_lane_tick(double span, double value) {
    // Here the value's own size sets the decimals: 1234.6 reads "1235", 12.34 reads "12.3" and
    // 1.234 reads "1.23".
    if (span == 0.0 || !std::isfinite(span) || span >= 0.01) {
        const double a = std::abs(value);
        return format_fixed(value, a >= 1000.0 ? 0U : a >= 10.0 ? 1U : 2U);
    }
    // In a narrow lane the span decides instead, so that close ticks stay distinct: a span of
    // 0.005 gets 4 decimals.
    return format_fixed(value, span >= 0.001 ? 4U : span >= 0.0001 ? 5U : 6U);
}

double nice_value_step(double span, int max_ticks) {
    if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
    // Rounding up keeps the number of steps within max_ticks: span 10 with 4 ticks gives 2.5, so
    // the step is 5.
    return nice_step(span / std::max(max_ticks, 1));
}

float label_width_units(std::string_view text) {
    float units = 0.0F;
    // The loop has no increment of its own; utf8_next moves pos past the character it decodes.
    for (std::size_t pos = 0; pos < text.size();) units += char_units(utf8_next(text, pos));
    return units;
}

float fit_label_font_size(std::string_view text, float available_width, float max_size) {
    const float estimate = std::max(label_width_units(text), 1.0F) * kUnitsPerFontSize;
    // Raising the upper bound to at least kMinFontSize keeps std::clamp valid when max_size is
    // smaller. Ten units in a width of 58 give 58 / 5.8, about size 10.
    return std::clamp(available_width / estimate, kMinFontSize, std::max(max_size, kMinFontSize));
}

std::string truncate_label_to_width(std::string_view text, float width, float font_size) {
    if (text.empty()) return {};
    const float room = std::max(width / (font_size * kUnitsPerFontSize), 1.0F);
    if (label_width_units(text) <= room) return std::string(text);
    float taken = 0.0F;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const float next = taken + char_units(utf8_next(text, pos));
        // Room for the dots is reserved before a character is accepted: width 60 at size 10 leaves
        // about 10.3 units, so twelve plain letters are cut to seven plus "...".
        if (next + kEllipsisUnits > room) break;
        taken = next;
        // Stored only after a whole character fits, so the cut never splits a UTF-8 sequence; if
        // none fits, the result is just the dots.
        kept = pos;
    }
    return std::string(text.substr(0, kept)) + "...";
}

}  // namespace narvo::plot
