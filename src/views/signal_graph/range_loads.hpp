#pragma once

// Disk graph range loads: while the window shows a recorded session whose
// frames are mostly on disk (a finished recording or a loaded session, or the
// live one while the Log Monitor does not follow the newest frames), the
// plotted signals' series over the whole session are decoded from its chunk
// files by a loader thread and merged into the series store as its batches
// arrive.

#include <cstdint>
#include <string>
#include <vector>

#include "series/statistics.hpp"
#include "views/signal_graph/feed.hpp"
#include "views/signal_graph/tabs.hpp"

namespace narvo {

struct GraphRangeInputs {
    GraphFeed feed;
    std::vector<std::uint64_t> visible_graphs;  // the graph instances of the active workspace
    bool log_loading = false;                   // a log is being loaded into the window
    const SignalStatsMap* statistics = nullptr;  // value ranges over the whole log, where known
};

// What one step asks of the window.
struct GraphRangeStep {
    std::vector<std::string> errors;  // console error lines
    bool repaint = false;             // batches arrived
    bool repaint_soon = false;        // a load still runs
};

// Once per GUI frame: merges what the running load sent, then starts the load
// the visible graphs need (replacing a running one that does not cover it).
GraphRangeStep run_graph_range_loads(SignalGraphs& graphs, const GraphRangeInputs& in);

// Starts the load the visible graphs need, if any (the request half of the
// step); returns the error of a loader that could not start.
std::vector<std::string> request_graph_ranges(SignalGraphs& graphs, const GraphRangeInputs& in);

}  // namespace narvo
