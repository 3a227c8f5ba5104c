/*
 * Passes a picked time between Signal Graphs and Log Monitors by writing into their stored state.
 * A monitor's selection sets a graph's visible range, band and marker and turns live following
 * off; a graph pick leaves a pending jump in each monitor tab. Both directions write
 * linked_time_marker, which log_monitor_jump_marker reads back from the workspace's first graph.
 */
#include "app/time_link.hpp"

#include "app/analyzer_app.hpp"

namespace narvo {

namespace {

// Centres the graph on `time_s`, keeping the width of what it shows.
void centre_graph_on(GraphState& graph, double time_s) {
    // A graph with no range yet gets a width of 10: time 42 gives 37 to 47, while one showing 0 to
    // 4 moves to 40 to 44.
    const double width = graph.x_range ? graph.x_range->second - graph.x_range->first : 10.0;
    graph.x_range = TimeRange{time_s - width / 2.0, time_s + width / 2.0};
}

}  // namespace

std::optional<double> log_monitor_jump_marker(const SignalGraphs& graphs, std::span<const std::uint64_t> workspace_graphs) {
    if (workspace_graphs.empty()) return std::nullopt;
    const auto found = graphs.graphs.find(workspace_graphs.front());
    return found == graphs.graphs.end() ? std::nullopt : found->second.linked_time_marker;
}

void spread_log_monitor_selection(SignalGraphs& graphs, std::span<const std::uint64_t> workspace_graphs,
                                  const LogMonitorLink& link) {
    for (const std::uint64_t instance : workspace_graphs) {
        GraphState& graph = graphs.graph(instance);
        if (link.selected_time) {
            centre_graph_on(graph, *link.selected_time);
            graph.range_band.reset();
        }
        // Runs after the single time, so a link carrying both ends with the range and its band.
        if (link.selected_time_range) {
            graph.x_range = *link.selected_time_range;
            graph.range_band = *link.selected_time_range;
        }
        // Assigned even when empty, which clears an older marker.
        graph.linked_time_marker = link.jump_marker_time;
    }
    // A graph moved to a picked time no longer follows live data.
    if (!workspace_graphs.empty() && (link.selected_time || link.selected_time_range)) graphs.follow = false;
}

void forget_frame_marks(SignalGraphs& graphs) {
    for (auto& [instance, graph] : graphs.graphs) {
        graph.linked_time_marker.reset();
        graph.range_band.reset();
    }
}

void spread_graph_pick(SignalGraphs& graphs, std::uint64_t graph_instance, LogMonitorTabs& log_monitor,
                       std::span<const std::uint64_t> workspace_monitors, double time_s) {
    for (const std::uint64_t instance : workspace_monitors) log_monitor.tabs[instance].pending_time_jump = time_s;
    graphs.graph(graph_instance).linked_time_marker = time_s;
}

}  // namespace narvo
