#include "app/time_link.hpp"

#include "app/analyzer_app.hpp"

namespace narvo {

namespace {

// Centres the graph on `time_s`, keeping the width of what it shows.
void centre_graph_on(GraphState& graph, double time_s) {
    const double width = graph.x_range ? graph.x_range->second - graph.x_range->first : 10.0;
    graph.x_range = TimeRange{time_s - width / 2.0, time_s + width / 2.0};
}

}  // namespace

std::optional<double> log_monitor_jump_marker(AnalyzerApp& app) {
    const std::vector<std::uint64_t> graphs = app.signal_graph_instances_in_workspace();
    if (graphs.empty()) return std::nullopt;
    const auto found = app.signal_graphs.graphs.find(graphs.front());
    return found == app.signal_graphs.graphs.end() ? std::nullopt : found->second.linked_time_marker;
}

void spread_log_monitor_selection(AnalyzerApp& app, const LogMonitorLink& link) {
    const std::vector<std::uint64_t> graphs = app.signal_graph_instances_in_workspace();
    for (const std::uint64_t instance : graphs) {
        GraphState& graph = app.signal_graphs.graph(instance);
        if (link.selected_time) centre_graph_on(graph, *link.selected_time);
        if (link.selected_time_range) graph.x_range = *link.selected_time_range;
        graph.linked_time_marker = link.jump_marker_time;
    }
    // A graph moved to a picked time no longer follows live data.
    if (!graphs.empty() && (link.selected_time || link.selected_time_range)) app.signal_graphs.follow = false;
}

void spread_graph_pick(AnalyzerApp& app, std::uint64_t graph_instance, double time_s) {
    for (const std::uint64_t instance : app.log_monitor_instances_in_workspace()) {
        app.log_monitor.tabs[instance].pending_time_jump = time_s;
    }
    app.signal_graphs.graph(graph_instance).linked_time_marker = time_s;
}

}  // namespace narvo
