/*
 * Applies graph requests in list order, each toggling its signal in the selection of the graph it
 * names.
 */
#include "views/signal_tree/view.hpp"

namespace narvo {

void apply_graph_requests(GraphSelections& selections, const std::vector<GraphAssignmentRequest>& requests) {
    for (const GraphAssignmentRequest& request : requests) toggle_graph_signal(selections[request.graph_instance], request.signal);
}

}  // namespace narvo
