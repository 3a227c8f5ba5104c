#include "app/graph_series.hpp"

#include <algorithm>
#include <vector>

#include "app/analyzer_app.hpp"

namespace narvo {

std::optional<std::filesystem::path> disk_backed_series(const AnalyzerApp& app) {
    if (app.measurement_running || !app.disk_log.log) return std::nullopt;
    return app.disk_log.log->folder;
}

void sync_graph_series(AnalyzerApp& app) {
    SignalGraphs& graphs = app.signal_graphs;
    const FrameList& frames = app.measurement->store().frame_list;
    const SeriesOrigin origin{
        .databases = app.buses.databases(),
        .frames_head = frames.empty() ? nullptr : &frames[0],
        .measuring = app.measurement_running,
        .disk_session = disk_backed_series(app),
    };
    if (graphs.series.follow(origin)) graphs.disk_graph_load.reset();
    std::vector<DataSourceId> plotted;
    for (const auto& [instance, graph] : graphs.graphs) {
        for (const SignalKey& key : graph.selected_signals) {
            const auto same = [&](const DataSourceId& source) { return DataSourceIdEqual{}(source, key); };
            if (std::ranges::none_of(plotted, same)) plotted.emplace_back(key);
        }
    }
    graphs.series.plot(std::move(plotted));
}

}  // namespace narvo
