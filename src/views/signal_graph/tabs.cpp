#include "views/signal_graph/tabs.hpp"

#include <utility>

namespace narvo {

GraphSelections graph_selections(const SignalGraphs& graphs) {
    GraphSelections selections;
    for (const auto& [instance, graph] : graphs.graphs) selections[instance] = graph.selected_signals;
    return selections;
}

void assign_tree_signals(SignalGraphs& graphs, const std::vector<GraphAssignmentRequest>& requests) {
    if (requests.empty()) return;
    GraphSelections selections = graph_selections(graphs);
    apply_graph_requests(selections, requests);
    for (auto& [instance, list] : selections) graphs.graph(instance).selected_signals = std::move(list);
}

}  // namespace narvo
