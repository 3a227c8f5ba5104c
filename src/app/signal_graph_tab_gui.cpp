#include "app/signal_graph_tab.hpp"

#include <algorithm>

#include "app/analyzer_app.hpp"
#include "app/time_link.hpp"
#include "views/signal_graph/panel.hpp"

namespace narvo {

namespace {

// The live series growth and the graphs decode with the DBC of each bus; a
// changed DBC makes every cached series stale.
void sync_graph_databases(AnalyzerApp& app) {
    MeasurementEngine& engine = *app.measurement;
    // A new DBC, a newly loaded log (its frames replace the list) or a new
    // measurement makes every cached series stale; the engine itself keeps
    // them in step while a measurement trims the list.
    const FrameList& frames = engine.store().frame_list;
    const CanFrame* head = frames.empty() ? nullptr : &frames[0];
    SignalGraphs& graphs = app.signal_graphs;
    const bool new_frames = !app.measurement_running && head != graphs.frame_head;
    const bool measurement_started = app.measurement_running && !graphs.measuring;
    if (app.top.dbc_databases != graphs.databases_seen || new_frames || measurement_started) {
        graphs.databases_seen = app.top.dbc_databases;
        engine.series_cache.clear();
    }
    graphs.frame_head = head;
    graphs.measuring = app.measurement_running;
    std::vector<SignalKey> plotted;
    for (const auto& [instance, graph] : app.signal_graphs.graphs) {
        for (const SignalKey& key : graph.selected_signals) {
            if (std::find(plotted.begin(), plotted.end(), key) == plotted.end()) plotted.push_back(key);
        }
    }
    engine.plotted_signals = std::move(plotted);
}

}  // namespace

void signal_graph_tab_body(AnalyzerApp& app, std::uint64_t instance) {
    sync_graph_databases(app);
    MeasurementEngine& engine = *app.measurement;
    GraphState& state = app.signal_graphs.graph(instance);
    const GraphPanelContext context{
        .slot = instance > 0 ? (instance - 1) % kMaxTabInstances : 0,
        .frames = engine.store().frame_list,
        .databases = app.top.dbc_databases,
        .bus_aliases = app.top.channel_aliases,
        .cache = engine.series_cache,
        .colors = app.signal_graphs.colors,
        .measuring = app.measurement_running,
        .loaded_log_open = false,  // the graph decodes a loaded log's frames itself
        .follow = app.signal_graphs.follow,
        .breaks = app.log_loading.missing_ranges,
    };
    GraphRequests requests = show_signal_graph_panel(state, context);
    if (requests.log_time) spread_graph_pick(app, instance, *requests.log_time);
    if (requests.local_command) app.signal_graphs.local_command = std::move(requests.local_command);
    if (requests.view_changed && app.measurement_running) app.signal_graphs.follow = false;
    if (requests.repaint) app.signal_graphs.repaint = true;
}

}  // namespace narvo
