#pragma once

// The Signal Graph tab body: toolbar, signal list, splitter and plot area in
// one of four layouts (shared axis, overlay, stacked lanes, value tiles).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "measure/frame_list.hpp"
#include "series/store.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/metrics.hpp"
#include "views/signal_graph/pushed_sources.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

struct GraphPanelContext {
    std::uint64_t slot = 0;  // 0..7
    const FrameList& frames;
    const DbcDatabaseMap& databases;
    const BusAliasMap& bus_aliases;
    SeriesStore& series;
    SignalColorMap& colors;
    bool measuring = false;
    bool loaded_log_open = false;
    bool follow = true;  // the time axis follows live data
    // The CSV export may start (no measurement, log load or other file operation runs).
    bool export_allowed = false;
    bool file_operation_busy = false;
    // Gaps of the log (microseconds), drawn as breaks in the lines.
    std::span<const std::pair<std::uint64_t, std::uint64_t>> breaks = {};
    // The graph's tab has the focus: arrow keys and Space act on its signal list.
    bool keyboard = false;
    // The sources the graph plots besides its DBC signals.
    std::span<const GraphPushedSource> pushed_sources = {};
    GraphUiMetrics metrics = {};
};

// Draws one graph into the current window's remaining area (drawing code).
GraphRequests show_signal_graph_panel(GraphState& state, const GraphPanelContext& context);

}  // namespace narvo
