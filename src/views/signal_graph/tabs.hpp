#pragma once

// The Signal Graph tabs: one state per graph instance, the colour map shared
// by all graphs, the series store they draw from, and what the graphs asked
// of the window. Their settings travel with the project through
// views/signal_graph/project_record.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "loading/csv_export.hpp"
#include "loading/graph_ranges.hpp"
#include "series/graph_selections.hpp"
#include "series/source_id.hpp"
#include "series/store.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

struct SignalGraphs {
    std::map<std::uint64_t, GraphState> graphs;  // by instance 1..8
    SignalColorMap colors;
    // Requests from the last drawn graphs, for the Log Monitor and the command layer.
    std::optional<std::string> local_command;
    // The time axes follow live data until the user moves one.
    bool follow = true;
    // A graph has not caught up with the frame list yet.
    bool repaint = false;
    // The plotted series of every graph (views/signal_graph/series_sync.hpp);
    // the measurement engine extends them too.
    SeriesStore series;
    // A CSV export whose path was chosen, for the tab viewer's request slot.
    std::optional<GraphCsvExportRequest> csv_request;
    // Disk graph range loads (views/signal_graph/range_loads.hpp).
    std::optional<DiskGraphLoadState> disk_graph_load;
    // The graphs' signal lists as the series store was last handed them, so
    // that unchanged lists are not merged again every frame.
    std::vector<std::vector<SignalKey>> plotted_lists;

    // The state of an instance, created with its defaults on first use.
    GraphState& graph(std::uint64_t instance) { return graphs[instance]; }
};

// The DBC signals the graphs plot, each once, in natural order (bus, message
// identifier, then name byte by byte): the window's one list for the series
// store, the project and the "@" commands. Closed graphs plot none.
std::vector<SignalKey> plotted_signals(const SignalGraphs& graphs);
// Closing graph `instance` drops its DBC signals, its marker time and its
// bookmarks; its layout, fit mode, widths and dark mode stay for the next
// graph of that number.
void forget_closed_graph(SignalGraphs& graphs, std::uint64_t instance);
// Graphs that no workspace holds (`open`: the instances some workspace's
// layout holds, floating windows included) drop their DBC signals.
void forget_unopened_graph_lists(SignalGraphs& graphs, std::span<const std::uint64_t> open);

// The graphs' signal lists as the Signal Tree shows them.
GraphSelections graph_selections(const SignalGraphs& graphs);
// Each request from the Signal Tree toggles its signal in its graph's list.
void assign_tree_signals(SignalGraphs& graphs, const std::vector<GraphAssignmentRequest>& requests);

// Gives every signal and source the graphs plot its colour, as their first
// drawing does: each graph's DBC signals, then, for each graph that lists
// other sources, its XCP variables (`xcp_sources`) and its other sources
// (`other_sources`, XCP variables there left out) after its signals.
// Both lists hold the sources by graph instance.
void assign_first_draw_colors(SignalGraphs& graphs, const std::map<std::uint64_t, std::vector<DataSourceId>>& xcp_sources,
                              const std::map<std::uint64_t, std::vector<DataSourceId>>& other_sources);

}  // namespace narvo
