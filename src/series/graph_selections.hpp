#pragma once

// Which signals each Signal Graph plots, as the Signal Tree shows and edits
// them: the lists by graph instance, and the request that toggles one signal
// in one list.

#include <cstdint>
#include <map>
#include <vector>

#include "series/source_id.hpp"

namespace narvo {

using GraphSelections = std::map<std::uint64_t, std::vector<SignalKey>>;

// A signal put into, or taken out of, a Signal Graph's list.
struct GraphAssignmentRequest {
    SignalKey signal;
    std::uint64_t graph_instance = 1;
};

// Toggles a signal in a graph's list: every equal entry goes, else it is appended.
void toggle_graph_signal(std::vector<SignalKey>& list, const SignalKey& signal);

// Each request toggles its signal in its graph's list.
void apply_graph_requests(GraphSelections& selections, const std::vector<GraphAssignmentRequest>& requests);

}  // namespace narvo
