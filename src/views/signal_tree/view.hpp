#pragma once

// The Signal Tree tab: a toolbar (Logged, expand and collapse all, search, the
// Columns menu and the DBC/Bus settings button) over a table of messages and
// their signals with the observed minimum and maximum. A message row can be
// dragged onto the Log Monitor's pass and stop lists (views/message_drag.hpp).
// The tab gets the state it draws and returns the user's requests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "dbc/bus_catalogue.hpp"
#include "series/statistics.hpp"
#include "views/signal_tree/logged.hpp"
#include "views/signal_tree/tree.hpp"
#include "widgets/metrics.hpp"

namespace narvo {

struct SignalTreeInputs {
    const BusCatalogue& buses;  // the DBC and alias of each bus
    const std::set<TreeMessageKey>& logged;
    const SignalStatsMap& statistics;
    const std::vector<std::uint64_t>& graph_instances;  // Signal Graph tabs present, ascending
    const GraphSelections& graph_selections;
    std::uint64_t project_load_count = 0;  // part of the table id: a load starts the table afresh
    bool dbc_popup_open = false;
    ViewUiMetrics metrics = ViewUiMetrics::signal_tree_defaults();
};

struct SignalTreeRequests {
    std::vector<GraphAssignmentRequest> graph;
    bool toggle_dbc_popup = false;  // the toolbar's "⚙"
    bool open_dbc_popup = false;    // "⚙ Open DBC/Bus Settings" of the no-DBC state: opens, never closes
    std::optional<std::array<float, 4>> dbc_button_rect;  // x0, y0, x1, y1
};

// Drawing code.
void show_signal_tree(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out);

// What every Signal Tree tab shares: the view state.
struct SignalTreeTabs {
    SignalTreeState tree;
    LoggedMessages logged;
};

}  // namespace narvo
