/*
 * Toggles signals in per-graph lists, in request order; a graph with no list yet gets an empty one
 * first, then the signal.
 */
#include "series/graph_selections.hpp"

namespace narvo {

void toggle_graph_signal(std::vector<SignalKey>& list, const SignalKey& signal) {
    if (std::erase(list, signal) == 0) list.push_back(signal);
}

void apply_graph_requests(GraphSelections& selections, const std::vector<GraphAssignmentRequest>& requests) {
    for (const GraphAssignmentRequest& request : requests) toggle_graph_signal(selections[request.graph_instance], request.signal);
}

}  // namespace narvo
