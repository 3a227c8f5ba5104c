#include "app/signal_graph.hpp"

#include <chrono>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"

namespace narvo {

namespace {

constexpr auto kRangeLoadRepaint = std::chrono::milliseconds(16);

}  // namespace

GraphFeed graph_feed(const AnalyzerApp& app) {
    GraphFeed feed{
        .databases = app.buses.databases(),
        .frames = app.measurement->store().frame_list,
        .measuring = app.measurement_running,
        .loading = app.log_loading.receiver.has_value(),
        .session = std::nullopt,
    };
    if (app.disk_log.log) feed.session.emplace(GraphDiskSession{app.disk_log.log->folder, app.disk_log.log->manifest});
    return feed;
}

GraphRangeInputs graph_range_inputs(const AnalyzerApp& app) {
    return GraphRangeInputs{
        .feed = graph_feed(app),
        .visible_graphs = app.signal_graph_instances_in_workspace(),
        .log_loading = app.log_loading.receiver.has_value(),
        .statistics = &app.log_loading.signal_stats,
    };
}

void run_graph_range_loads(AnalyzerApp& app, WindowPort& window) {
    const GraphRangeStep step = run_graph_range_loads(app.signal_graphs, graph_range_inputs(app));
    for (const std::string& error : step.errors) push_console_line(app, ConsoleLevel::Error, error);
    if (step.repaint) window.request_repaint();
    if (step.repaint_soon) window.request_repaint_after(kRangeLoadRepaint);
}

}  // namespace narvo
