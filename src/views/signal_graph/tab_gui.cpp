/*
 * Runs one frame of a graph tab. The shared series store is brought in step with the feed first,
 * because the panel draws from it; the panel's requests then either stay in the shared record or
 * go back to the caller.
 */
#include "views/signal_graph/tab.hpp"

#include <utility>

#include "views/signal_graph/panel.hpp"
#include "views/tab.hpp"

namespace narvo {

GraphRequests show_signal_graph_tab(SignalGraphs& graphs, std::uint64_t instance, const SignalGraphTabContext& context) {
    const GraphFeed& feed = context.feed;
    sync_graph_series(graphs, feed);
    GraphState& state = graphs.graph(instance);
    // Slots count from 0, so instance 1 gets slot 0. Instance 0 is handled apart because 0 - 1
    // would wrap round in unsigned arithmetic.
    const GraphPanelContext panel{
        .slot = instance > 0 ? (instance - 1) % kMaxTabInstances : 0,
        .frames = feed.frames,
        .databases = feed.databases,
        .bus_aliases = context.bus_aliases,
        .series = graphs.series,
        .colors = graphs.colors,
        .measuring = feed.measuring,
        .loaded_log_open = disk_backed_series(feed).has_value(),  // range loads supply a session on disk
        .follow = graphs.follow,
        .export_allowed = context.export_allowed,
        .file_operation_busy = context.file_operation_busy,
        .breaks = context.breaks,
        .keyboard = context.keyboard,
        .pushed_sources = context.pushed_sources,
        .metrics = context.metrics,
    };
    GraphRequests requests = show_signal_graph_panel(state, panel);
    if (requests.local_command) graphs.local_command = std::move(requests.local_command);
    // `follow` is shared, so moving one graph's axis during a measurement ends it for all graphs.
    if (requests.view_changed && feed.measuring) graphs.follow = false;
    if (requests.repaint) graphs.repaint = true;
    return requests;
}

}  // namespace narvo
