#pragma once

// Axis maths of the plot widget: where the grid marks of a time axis go, and
// the texts of time, value and lane ticks. Times are seconds throughout; the
// time axis is labelled in a unit chosen from the visible span.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace narvo::plot {

enum class TimeAxisUnit : std::uint8_t { Milliseconds = 0, Seconds = 1, Minutes = 2, Hours = 3 };

// Unit factor from seconds: 1000, 1, 1/60, 1/3600.
double time_unit_factor(TimeAxisUnit unit);
// "msec", "sec", "min", "hour".
std::string_view time_unit_word(TimeAxisUnit unit);
// Below 1 s milliseconds, below 120 s seconds, below 7200 s minutes, else
// (also for a NaN span) hours.
TimeAxisUnit time_unit_for_span(double span_seconds);
// "Time [msec]" and the like for a visible span.
std::string time_axis_title(double span_seconds);

// What the time-axis spacer decided for this frame; the tick formatter reads it.
struct TimeAxisLabelState {
    TimeAxisUnit unit = TimeAxisUnit::Seconds;
    unsigned decimals = 1;
};

// The three grid spacings in seconds, largest first: the nice step (1, 2 or 5
// times a power of ten in the unit), half of it and a tenth of it.
struct TimeGridSpacing {
    double step = 1.0;
    double half = 0.5;
    double tenth = 0.1;
};

// Picks the spacing of a time axis `axis_length` points long showing
// [low, high], and writes the unit and decimal count into `state`.
TimeGridSpacing time_axis_grid_spacer(TimeAxisLabelState& state, float axis_length, double low, double high);

// One grid mark: its position and the spacing that produced it.
struct GridMark {
    double position = 0.0;
    double spacing = 0.0;
};
// Marks at every multiple of each spacing inside [low, high]; where spacings
// share a position the largest one is kept. Sorted by position. Spacings that
// would give more than `max_marks` marks are skipped.
std::vector<GridMark> grid_marks(double low, double high, const std::vector<double>& spacings_largest_first,
                                 std::size_t max_marks = 4000);

// A time tick: the position in the state's unit with its decimals; never "-0".
std::string format_time_tick(const TimeAxisLabelState& state, double seconds);
// A value tick at `position` with step `step`. With `normalized` and a real
// range, positions 0..1 stand for that range.
std::string format_value_tick(std::optional<std::pair<double, double>> real_range, bool normalized, double position,
                              double step);
// A tick of a stacked lane whose fitted range spans `lane_span`.
std::string format_lane_tick(double lane_span, double value);
// Nice value-axis step for about `max_ticks` ticks over `span` (1, 2 or 5 times a power of ten).
double nice_value_step(double span, int max_ticks);

// `value` written with `decimals` digits after the point; NaN, inf and -inf
// for the special values.
std::string format_fixed(double value, unsigned decimals);

// Estimated width of a text in average characters (one unit is 0.58 of the font size).
float label_width_units(std::string_view text);
// The font size at which `text` fits `available_width`, clamped to 7..max_size.
float fit_label_font_size(std::string_view text, float available_width, float max_size);
// The text cut to `width` at `font_size`, ending in "..." when cut.
std::string truncate_label_to_width(std::string_view text, float width, float font_size);

}  // namespace narvo::plot
