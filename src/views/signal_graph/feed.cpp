/*
 * Keeps the series store in step with where the data comes from and with what the graphs plot.
 * Each sync reports the origin first, then compares the selections with those seen last time and
 * hands over the plotted signals only if they differ.
 */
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
    // The lists are compared graph by graph and in order, so a mere reordering within a selection
    // also counts as a change.
    const bool lists_unchanged =
        graphs.plotted_lists.size() == graphs.graphs.size() &&
        std::ranges::equal(graphs.graphs, graphs.plotted_lists,
                           [](const auto& entry, const std::vector<SignalKey>& seen) { return entry.second.selected_signals == seen; });
    if (lists_unchanged) return;
    graphs.plotted_lists.clear();
    for (const auto& [instance, graph] : graphs.graphs) graphs.plotted_lists.push_back(graph.selected_signals);
    std::vector<DataSourceId> plotted;
    for (SignalKey& key : plotted_signals(graphs)) plotted.emplace_back(std::move(key));
    graphs.series.plot(std::move(plotted));
}

}  // namespace narvo
