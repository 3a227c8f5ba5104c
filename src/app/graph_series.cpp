/*
 * Bundles references and flags from the window into one feed; its session part stays empty unless
 * a log on disk is held.
 */
#include "app/graph_series.hpp"

#include "app/analyzer_app.hpp"

namespace narvo {

GraphFeed graph_feed(const AnalyzerApp& app) {
    GraphFeed feed{
        .databases = app.buses.databases(),
        .frames = app.measurement->store().frame_list,
        .measuring = app.measurement_running,
        .session = std::nullopt,
    };
    if (app.disk_log.log) feed.session.emplace(GraphDiskSession{app.disk_log.log->folder, app.disk_log.log->manifest});
    return feed;
}

}  // namespace narvo
