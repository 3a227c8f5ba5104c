#pragma once

// The value tiles layout of a graph: one tile per visible signal with its
// name, its last value in a large font and an info line (value description,
// unit, value type). A scope chooses where "last" is taken from: the whole
// loaded data (Overall) or the graph's time window (Visible). Everything
// here is laid out without drawing, so it can be checked headless.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plot/view.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

inline constexpr float kValueTileGap = 8.0F;

struct ValueTileGrid {
    std::size_t columns = 0;
    std::size_t rows = 0;
    float tile_width = 1.0F;
    float tile_height = 1.0F;
};

// Columns = ceil(sqrt(n × clamp(w / h, 0.35, 3))) within 1..n (1 for one
// tile), rows to hold n; tiles fill the area with the gap between them.
ValueTileGrid value_tile_grid(std::size_t count, float width, float height);

// The union of the signals' time spans (first to last point), when finite with its end above its start.
std::optional<TimeRange> value_tiles_data_span(std::span<const PlottedSignal* const> signals);

// The time window the Visible scope reads: the graph's time window when it
// has one (start below end); else the tiles' data span; else, with a newest
// frame at `newest` seconds, its last 10 s while following, else 0 to
// max(newest, 10); else none.
std::optional<TimeRange> value_tiles_window(std::optional<TimeRange> shown, std::optional<TimeRange> data_span,
                                            std::optional<double> newest, bool follow);

// The value a tile shows: Overall, the last point's value when finite;
// Visible, the newest finite value inside the window.
std::optional<double> value_tile_value(const PlottedSignal& signal, ValueTileScope scope, std::optional<TimeRange> window);

// "{:.3}" for floats; integers rounded half away from zero; "No value" without one.
std::string value_tile_text(std::optional<double> value, PlotValueKind kind);
// The value's description (with a value), the unit and the type name, joined with " / ".
std::string value_tile_info(const PlottedSignal& signal, std::optional<double> value);
// "from {:.3}s to {:.3}s", or "time range unavailable".
std::string value_tile_range_text(std::optional<TimeRange> range);

struct ValueTile {
    plot::Rect rect;
    const PlottedSignal* signal = nullptr;
    std::string value_text;
    std::string info;
    bool selected = false;
};

// One tile per signal, in order, inside `area` (none unless it is wider and higher than 1).
std::vector<ValueTile> lay_out_value_tiles(std::span<const PlottedSignal* const> signals, plot::Rect area,
                                           ValueTileScope scope, std::optional<TimeRange> window,
                                           const std::optional<SignalKey>& selected);

// The outline colour of the selected tile's inner ring: red, green and blue
// 1.25 times brighter in linear light, alpha 1.25 times (each within 0..255).
Rgba brightened_tile_color(Rgba color);

}  // namespace narvo
