#pragma once

// The Signal Tree tab: a toolbar (Logged, expand and collapse all, search, the
// DBC/Bus settings button) over a table of messages and their signals with
// the observed minimum and maximum. The tab gets the state it draws and
// returns the user's requests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "dbc/statistics.hpp"
#include "views/signal_tree/tree.hpp"

namespace narvo {

using GraphSelections = std::map<std::uint64_t, std::vector<SignalKey>>;

struct SignalTreeInputs {
    const DbcDatabaseMap& databases;
    const std::map<std::int32_t, std::string>& aliases;
    const std::set<TreeMessageKey>& logged;
    const SignalStatsMap& statistics;
    const std::vector<std::uint64_t>& graph_instances;  // Signal Graph tabs present, ascending
    const GraphSelections& graph_selections;
};

struct SignalTreeRequests {
    std::vector<GraphAssignmentRequest> graph;
    bool toggle_dbc_popup = false;
    std::optional<std::array<float, 4>> dbc_button_rect;  // x0, y0, x1, y1
};

// Drawing code.
void show_signal_tree(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out);

}  // namespace narvo

namespace narvo {

// What the window record keeps for every Signal Tree tab: the shared view state.
struct SignalTreeWindowState {
    SignalTreeState tree;
};

// Applies the tree's graph requests: each toggles its signal in the graph's list.
void apply_graph_requests(GraphSelections& selections, const std::vector<GraphAssignmentRequest>& requests);

}  // namespace narvo
