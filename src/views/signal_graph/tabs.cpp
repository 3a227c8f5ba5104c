/*
 * Keeps the per-instance signal lists consistent for their different readers: merged into one
 * sorted list, copied out for the Signal Tree and written back after its requests, or emptied when
 * a graph is closed or in no workspace. Clearing keeps the map entry, so a graph's other settings
 * survive. Colours go into one map shared by all graphs, which makes the order of assignment part
 * of the result.
 */
#include "views/signal_graph/tabs.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "views/signal_graph/pushed_sources.hpp"

namespace narvo {

std::vector<SignalKey> plotted_signals(const SignalGraphs& graphs) {
    std::vector<SignalKey> all;
    for (const auto& [instance, graph] : graphs.graphs) all.insert(all.end(), graph.selected_signals.begin(), graph.selected_signals.end());
    const auto order = [](const SignalKey& k) { return std::tie(k.bus, k.message_id, k.signal_name); };
    // Sorting brings equal keys together, which the erase below needs because std::unique only
    // drops neighbours: lists {B, A} and {A} become A, A, B and then A, B.
    std::ranges::sort(all, [&](const SignalKey& a, const SignalKey& b) { return order(a) < order(b); });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

void forget_closed_graph(SignalGraphs& graphs, std::uint64_t instance) {
    // A lookup with find, since graph() would create a state for an instance that never had one.
    const auto graph = graphs.graphs.find(instance);
    if (graph == graphs.graphs.end()) return;
    graph->second.selected_signals.clear();
    graph->second.linked_time_marker.reset();
    graph->second.bookmarks.clear();
}

void forget_unopened_graph_lists(SignalGraphs& graphs, std::span<const std::uint64_t> open) {
    for (auto& [instance, graph] : graphs.graphs) {
        // Only the signal list goes here; the marker time and bookmarks that forget_closed_graph
        // also drops are kept.
        if (std::ranges::find(open, instance) == open.end()) graph.selected_signals.clear();
    }
}

GraphSelections graph_selections(const SignalGraphs& graphs) {
    GraphSelections selections;
    for (const auto& [instance, graph] : graphs.graphs) selections[instance] = graph.selected_signals;
    return selections;
}

void assign_tree_signals(SignalGraphs& graphs, const std::vector<GraphAssignmentRequest>& requests) {
    if (requests.empty()) return;
    GraphSelections selections = graph_selections(graphs);
    apply_graph_requests(selections, requests);
    // Every list is moved back, changed or not. An instance that the requests added to
    // `selections` gets its state created here by graph().
    for (auto& [instance, list] : selections) graphs.graph(instance).selected_signals = std::move(list);
}

void assign_first_draw_colors(SignalGraphs& graphs, const std::map<std::uint64_t, std::vector<DataSourceId>>& xcp_sources,
                              const std::map<std::uint64_t, std::vector<DataSourceId>>& other_sources) {
    for (const auto& [instance, graph] : graphs.graphs) {
        if (!graph.selected_signals.empty()) assign_graph_signal_colors(graph.selected_signals, {}, graphs.colors);
    }
    // The set visits an instance named in both maps once, in ascending order, so its XCP and other
    // keys reach the colour map in a single call.
    std::set<std::uint64_t> with_sources;
    for (const auto& [instance, sources] : other_sources) with_sources.insert(instance);
    for (const auto& [instance, sources] : xcp_sources) with_sources.insert(instance);
    for (const std::uint64_t instance : with_sources) {
        std::vector<SignalKey> keys;
        if (const auto xcp = xcp_sources.find(instance); xcp != xcp_sources.end()) {
            for (const DataSourceId& source : xcp->second) {
                if (std::holds_alternative<XcpVariableId>(source)) keys.push_back(graph_signal_key_of_source(source));
            }
        }
        if (const auto other = other_sources.find(instance); other != other_sources.end()) {
            for (const DataSourceId& source : other->second) {
                // DBC signals are left out as well, because they come from the graph's own
                // `selected_signals` below.
                if (!std::holds_alternative<XcpVariableId>(source) && !std::holds_alternative<SignalKey>(source)) {
                    keys.push_back(graph_signal_key_of_source(source));
                }
            }
        }
        const auto graph = graphs.graphs.find(instance);
        // A named empty list lets both branches of the choice below refer to an existing vector,
        // so no list is copied and no state is created for an unknown instance.
        const std::vector<SignalKey> none;
        assign_graph_signal_colors(graph == graphs.graphs.end() ? none : graph->second.selected_signals, keys, graphs.colors);
    }
}

}  // namespace narvo
