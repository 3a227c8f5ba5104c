#pragma once

// The Signal Graph tabs in the window: the window builds their context and
// calls views/signal_graph, where the feature lives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "views/signal_graph/feed.hpp"
#include "views/signal_graph/pushed_sources.hpp"
#include "views/signal_graph/range_loads.hpp"

namespace narvo {

class AnalyzerApp;
class AppTabViewer;
class ModalDialogs;
class WindowPort;

// The window's DBCs, frame list, measurement and recorded session.
GraphFeed graph_feed(const AnalyzerApp& app);

// The Signal Graph instances some workspace holds, floating windows
// included, in the order the workspaces hold them.
std::vector<std::uint64_t> open_signal_graph_instances(const AnalyzerApp& app);
// Once per GUI frame, before any worker is served: graphs no workspace holds
// drop their DBC signals, and the series store plots what the open graphs plot.
void keep_open_graph_lists(AnalyzerApp& app);

// What the range loads read of the window: the graph feed, the graphs of the
// active workspace, a running log load and the whole-log statistics.
GraphRangeInputs graph_range_inputs(const AnalyzerApp& app);

// The sources graph `instance` plots besides its DBC signals, each resolved
// when the window knows it (a system variable must be declared).
std::vector<GraphPushedSource> graph_pushed_sources(const AnalyzerApp& app, std::uint64_t instance);

// Once per GUI frame: the disk graph range load step, its errors on the console.
void run_graph_range_loads(AnalyzerApp& app, WindowPort& window);

// Draws graph `instance` (drawing code); a time picked in it moves the Log
// Monitors, and a CSV export whose path was chosen goes to the viewer's
// request slot.
void signal_graph_tab_body(AppTabViewer& viewer, std::uint64_t instance);

// The CSV button: asks for the target path, starting in the last export folder; the answer prepares the export
// of the graph's visible signals (`SignalGraphs::csv_request`).
void choose_graph_csv_path(ModalDialogs& dialogs, const std::optional<std::filesystem::path>& last_export_folder,
                           std::uint64_t instance);

}  // namespace narvo
