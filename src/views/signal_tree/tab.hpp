#pragma once

// A Signal Tree tab as the window draws it: the tree over the buses' DBCs,
// whose graph requests change the Signal Graph tabs' signal lists.

#include <cstdint>
#include <vector>

#include "measure/frame_store.hpp"
#include "series/statistics.hpp"
#include "views/signal_graph/tabs.hpp"
#include "views/signal_tree/view.hpp"

namespace narvo {

// What a Signal Tree tab reads of the window.
struct SignalTreeTabContext {
    const BusCatalogue& buses;
    const FrameStore& frames;  // its seen messages mark the logged ones
    const SignalStatsMap& statistics;
    const std::vector<std::uint64_t>& graph_instances;  // Signal Graph tabs of the workspace, ascending
    std::uint64_t project_load_count = 0;
    bool dbc_popup_open = false;
    const ViewUiMetrics& metrics;
};

// Draws the tree (drawing code) and toggles the requested signals in the
// graphs' lists; returns the requests, whose DBC popup ones are the window's.
SignalTreeRequests show_signal_tree_tab(SignalTreeTabs& tabs, SignalGraphs& graphs, const SignalTreeTabContext& ctx);

}  // namespace narvo
