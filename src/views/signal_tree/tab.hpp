#pragma once

// A Signal Tree tab as the window draws it: the tree over the buses' DBCs,
// marking the signals the Signal Graph tabs plot; its graph requests are the
// window's to apply to those lists.

#include <cstdint>
#include <vector>

#include "measure/frame_store.hpp"
#include "series/graph_selections.hpp"
#include "series/statistics.hpp"
#include "views/signal_tree/view.hpp"

namespace narvo {

// What a Signal Tree tab reads of the window.
struct SignalTreeTabContext {
    const BusCatalogue& buses;
    const FrameStore& frames;  // its seen messages mark the logged ones
    const SignalStatsMap& statistics;
    const std::vector<std::uint64_t>& graph_instances;  // Signal Graph tabs of the workspace, ascending
    const GraphSelections& graph_selections;           // the signals each Signal Graph plots
    std::uint64_t project_load_count = 0;
    bool dbc_popup_open = false;
    const ViewUiMetrics& metrics;
};

// Draws the tree (drawing code); returns the requests: its graph requests
// toggle signals in the graphs' lists, its DBC popup ones are the window's.
SignalTreeRequests show_signal_tree_tab(SignalTreeTabs& tabs, const SignalTreeTabContext& ctx);

}  // namespace narvo
