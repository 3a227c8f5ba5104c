#pragma once

// A Signal Graph tab as the window draws it: the graph panel over the
// window's feed, the requests it keeps in the tabs' record, and the answer to
// its CSV path dialog.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dbc/bus_catalogue.hpp"
#include "views/signal_graph/feed.hpp"
#include "views/signal_graph/metrics.hpp"
#include "views/signal_graph/pushed_sources.hpp"
#include "views/signal_graph/tabs.hpp"

namespace narvo {

// What a Signal Graph tab reads of the window besides its feed.
struct SignalGraphTabContext {
    const GraphFeed& feed;
    const BusAliasMap& bus_aliases;
    // The CSV export may start (no measurement, log load or other file operation runs).
    bool export_allowed = false;
    bool file_operation_busy = false;
    // Gaps of the log (microseconds), drawn as breaks in the lines.
    std::span<const std::pair<std::uint64_t, std::uint64_t>> breaks = {};
    // The tab has the focus.
    bool keyboard = false;
    // The sources the graph plots besides its DBC signals, resolved by the window.
    std::span<const GraphPushedSource> pushed_sources = {};
    GraphUiMetrics metrics = {};
};

// Draws graph `instance` (drawing code) after bringing the series store in
// step; keeps its local command, follow and repaint requests in `graphs` and
// returns the panel's requests (a picked time and the CSV button are the window's).
GraphRequests show_signal_graph_tab(SignalGraphs& graphs, std::uint64_t instance, const SignalGraphTabContext& context);

// The answer to the CSV path dialog of graph `instance`: no path drops the
// request; a path prepares the export of the graph's visible signals and
// sources, in the graph's order, in `SignalGraphs::csv_request`. Returns the
// folder the export goes to, if any.
std::optional<std::filesystem::path> answer_graph_csv_path(SignalGraphs& graphs, std::uint64_t instance,
                                                           const BusCatalogue& buses,
                                                           std::span<const GraphPushedSource> pushed_sources,
                                                           const std::vector<std::filesystem::path>& paths);

}  // namespace narvo
