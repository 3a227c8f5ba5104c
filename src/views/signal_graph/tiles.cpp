/*
 * Turns plotted signals into finished tiles without touching the GUI. The caller first gets the
 * data span and from it the time window; lay_out_value_tiles then sizes the grid, picks each
 * signal's value for the scope and formats its texts. Missing data travels as an empty optional
 * down to the text functions, which put words in its place. The searches rely on each signal's
 * points being in time order.
 */
#include "views/signal_graph/tiles.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "views/signal_graph/labels.hpp"

namespace narvo {

ValueTileGrid value_tile_grid(std::size_t count, float width, float height) {
    ValueTileGrid grid;
    if (count == 0) return grid;
    if (count == 1) {
        grid.columns = 1;
    } else {
        // The height is held at 1 or more to avoid dividing by zero, and the clamp keeps extreme
        // shapes from forcing a single row or column too early. Five tiles in 800 x 400 give
        // aspect 2, sqrt(10) = 3.16, so 4 columns and 2 rows, each tile 194 x 196.
        const double aspect = std::clamp(static_cast<double>(width) / std::max(static_cast<double>(height), 1.0), 0.35, 3.0);
        const auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count) * aspect)));
        // Two tiles in a very wide area would ask for ceil(sqrt(6)) = 3 columns; the upper limit
        // keeps it at 2, so no column stays empty.
        grid.columns = std::clamp<std::size_t>(columns, 1, count);
    }
    grid.rows = (count + grid.columns - 1) / grid.columns;
    const auto side = [](float length, std::size_t parts) {
        const float size = (length - static_cast<float>(parts - 1) * kValueTileGap) / static_cast<float>(parts);
        // std::max would pass a NaN in its first argument through, hence the separate test. The
        // floor of 1 keeps sizes positive when the gaps use up the whole length.
        return std::isnan(size) ? 1.0F : std::max(size, 1.0F);
    };
    grid.tile_width = side(width, grid.columns);
    grid.tile_height = side(height, grid.rows);
    return grid;
}

std::optional<TimeRange> value_tiles_data_span(std::span<const PlottedSignal* const> signals) {
    std::optional<TimeRange> span;
    for (const PlottedSignal* signal : signals) {
        if (!signal->points || signal->points->empty()) continue;
        const TimeRange own{signal->points->front().first, signal->points->back().first};
        span = span ? TimeRange{std::min(span->first, own.first), std::max(span->second, own.second)} : own;
    }
    // A single sample, or samples all at one moment, has no width and counts as no span.
    if (!span || !std::isfinite(span->first) || !std::isfinite(span->second) || span->second <= span->first) return std::nullopt;
    return span;
}

std::optional<TimeRange> value_tiles_window(std::optional<TimeRange> shown, std::optional<TimeRange> data_span,
                                            std::optional<double> newest, bool follow) {
    if (shown && shown->first < shown->second) return shown;
    if (data_span) return data_span;
    if (!newest) return std::nullopt;
    // Soon after the start this window begins below zero: with the newest frame at 4 s it is -6 to
    // 4, while without follow it is 0 to 10.
    if (follow) return TimeRange{*newest - kFollowWindowSeconds, *newest};
    return TimeRange{0.0, std::max(*newest, kFollowWindowSeconds)};
}

std::optional<double> value_tile_value(const PlottedSignal& signal, ValueTileScope scope, std::optional<TimeRange> window) {
    if (scope == ValueTileScope::Overall) {
        // A non-finite latest value gives no value; unlike the Visible scope, there is no search
        // back for an older finite one.
        if (signal.latest && std::isfinite(signal.latest->second)) return signal.latest->second;
        return std::nullopt;
    }
    if (!window || !(window->first < window->second) || !signal.points) return std::nullopt;
    const GraphPoints& points = *signal.points;
    // Finds the first point after the window's end and walks back from there, so both window edges
    // count as inside. For window 2 to 5 and points (1, 7), (3, 8), (5, NaN), (6, 9), the walk
    // skips the NaN and returns 8.
    auto after = std::upper_bound(points.begin(), points.end(), window->second,
                                  [](double time, const GraphPoint& point) { return time < point.first; });
    while (after != points.begin()) {
        --after;
        if (after->first < window->first) return std::nullopt;
        if (std::isfinite(after->second)) return after->second;
    }
    return std::nullopt;
}

std::string value_tile_text(std::optional<double> value, PlotValueKind kind) {
    if (!value) return "No value";
    if (kind == PlotValueKind::Float) return fmt::format("{:.3f}", *value);
    return fmt::format("{}", std::round(*value) + 0.0);  // + 0.0: no "-0"
}

namespace {

std::string_view value_kind_name(PlotValueKind kind) {
    switch (kind) {
        case PlotValueKind::Float: return "float";
        case PlotValueKind::Unsigned: return "unsigned int";
        case PlotValueKind::Signed: return "signed int";
    }
    return "float";
}

}  // namespace

std::string value_tile_info(const PlottedSignal& signal, std::optional<double> value) {
    std::vector<std::string> parts;
    if (value) {
        // Empty descriptions and units are left out so that no stray separator appears; the type
        // name is always added, so the line is never empty.
        if (auto description = value_description_for(signal.value_descriptions, *value); description && !description->empty()) {
            parts.push_back(std::move(*description));
        }
    }
    if (!signal.unit.empty()) parts.push_back(signal.unit);
    parts.emplace_back(value_kind_name(signal.value_kind));
    return fmt::format("{}", fmt::join(parts, " / "));
}

std::string value_tile_range_text(std::optional<TimeRange> range) {
    if (!range) return "time range unavailable";
    return fmt::format("from {:.3f}s to {:.3f}s", range->first, range->second);
}

std::vector<ValueTile> lay_out_value_tiles(std::span<const PlottedSignal* const> signals, plot::Rect area,
                                           ValueTileScope scope, std::optional<TimeRange> window,
                                           const std::optional<SignalKey>& selected) {
    std::vector<ValueTile> tiles;
    // Written as negated comparisons so that a NaN size also yields no tiles.
    if (!(area.width() > 1.0F) || !(area.height() > 1.0F) || signals.empty()) return tiles;
    const ValueTileGrid grid = value_tile_grid(signals.size(), area.width(), area.height());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const PlottedSignal& signal = *signals[i];
        const float x0 = area.x0 + static_cast<float>(i % grid.columns) * (grid.tile_width + kValueTileGap);
        const float y0 = area.y0 + static_cast<float>(i / grid.columns) * (grid.tile_height + kValueTileGap);
        const std::optional<double> value = value_tile_value(signal, scope, window);
        // Tiles fill row by row: with 4 columns, index 5 lands in column 1 of row 1. Each tile
        // only points to its signal, so the signals must outlive the returned tiles.
        tiles.push_back(ValueTile{plot::Rect{x0, y0, x0 + grid.tile_width, y0 + grid.tile_height}, &signal,
                                  value_tile_text(value, signal.value_kind), value_tile_info(signal, value),
                                  selected && *selected == signal.key});
    }
    return tiles;
}

Rgba brightened_tile_color(Rgba color) {
    const auto brighten = [](std::uint8_t channel) {
        const double srgb = channel / 255.0;
        // Decodes the sRGB channel to linear light, scales it there and encodes it again. Channel
        // 128 is about 0.216 linear, becomes 0.270 and returns as 142, where scaling the byte
        // directly would give 160.
        const double linear = srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
        const double brighter = std::min(linear * 1.25, 1.0);
        const double back = brighter <= 0.0031308 ? brighter * 12.92 : 1.055 * std::pow(brighter, 1.0 / 2.4) - 0.055;
        return static_cast<std::uint8_t>(std::clamp(std::lround(back * 255.0), 0L, 255L));
    };
    return Rgba{brighten(color.r), brighten(color.g), brighten(color.b),
                       static_cast<std::uint8_t>(std::min<long>(std::lround(color.a * 1.25), 255))};
}

}  // namespace narvo
