#include "views/signal_graph/feed.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace narvo {

std::optional<std::filesystem::path> disk_backed_series(const GraphFeed& feed) {
    if (feed.measuring || !feed.session) return std::nullopt;
    return feed.session->folder;
}

void sync_graph_series(SignalGraphs& graphs, const GraphFeed& feed) {
    const SeriesOrigin origin{
        .databases = feed.databases,
        .frames_head = feed.frames.head_address(),
        .measuring = feed.measuring,
        .disk_session = disk_backed_series(feed),
        .loading = feed.loading,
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
