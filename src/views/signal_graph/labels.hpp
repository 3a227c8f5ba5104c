#pragma once

// Texts that name a plotted sample: value descriptions, hover and snap labels.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "views/signal_graph/plotted.hpp"

namespace narvo {

// The description of `value` (rounded half away from zero) in a value-description
// text of "number = text" (or "number: text") lines, cleaned; none when no line
// gives a non-empty one.
std::optional<std::string> value_description_for(std::string_view descriptions, double value);
// Keeps printable ASCII and Hangul syllables, trimmed; empty for a text with
// U+FFFD or one without a letter or digit.
std::string clean_description_label(std::string_view text);

// The hover label of the shared and overlay plots; in a normalized plot the
// value is mapped back through the series' real range.
std::string format_hover_label(const std::map<std::string, std::pair<double, double>>& real_ranges, bool normalized,
                               std::string_view series_name, GraphPoint point);
// "display label\nTime {:.6}s\nValue v [(description)] [unit]" for one sample;
// the display label ("Message::Signal [Bus 1]") names the bus.
std::string format_snap_label(const PlottedSignal& signal, double time, double value);

// The title of a stacked lane whose band is `band_height` points high: none
// below 42 points; font size 11 from 58 points, else 10; at most
// clamp(floor((band - 18) / (size x 0.62)), 4, 18) characters of the name, a
// longer name cut there and followed by "...".
struct LaneTitle {
    std::string text;
    float font_size = 10.0F;
};
std::optional<LaneTitle> lane_title(std::string_view name, float band_height);

}  // namespace narvo
