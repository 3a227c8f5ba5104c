#include "app/signal_graph_tab.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/analyzer_app.hpp"
#include "app/tab_viewer.hpp"
#include "app/time_link.hpp"
#include "views/signal_graph/csv.hpp"
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/panel.hpp"

namespace narvo {

namespace {

// The session whose range loads supply the graphs: the one the window holds
// while no measurement runs.
std::optional<std::filesystem::path> disk_backed_series(const AnalyzerApp& app) {
    if (app.measurement_running || !app.disk_log.log) return std::nullopt;
    return app.disk_log.log->folder;
}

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
    // A recorded session on disk supplies the series through range loads; a
    // different session (or none any more) makes them stale.
    const std::optional<std::filesystem::path> disk_source = disk_backed_series(app);
    const bool new_frames = !app.measurement_running && head != graphs.frame_head;
    const bool disk_source_left = graphs.disk_source_seen && disk_source != graphs.disk_source_seen;
    const bool measurement_started = app.measurement_running && !graphs.measuring;
    if (app.buses.databases() != graphs.databases_seen || new_frames || measurement_started || disk_source_left) {
        graphs.databases_seen = app.buses.databases();
        engine.series_cache.clear();
        graphs.disk_graph_load.reset();
    }
    graphs.disk_source_seen = disk_source;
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

void choose_graph_csv_path(AnalyzerApp& app, std::uint64_t instance) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.title = "Export CSV";
    request.start_folder = app.file_export.last_export_folder.value_or(std::filesystem::path());
    request.file_name = kGraphCsvFileName;
    request.filters = {FileFilter{"CSV", {"csv"}}};
    app.dialogs.file_dialog(std::move(request), [instance](AnalyzerApp& window, std::vector<std::filesystem::path> paths) {
        SignalGraphs& graphs = window.signal_graphs;
        if (paths.empty()) {
            graphs.csv_request.reset();
            return;
        }
        const std::filesystem::path target = graph_csv_target(paths.front());
        if (!target.parent_path().empty()) window.file_export.last_export_folder = target.parent_path();
        const GraphState& state = graphs.graph(instance);
        const auto plotted = plotted_graph_signals(state.selected_signals, window.buses.databases(), window.buses.aliases(),
                                                   window.measurement->series_cache, graphs.colors, std::nullopt);
        graphs.csv_request = GraphCsvExportRequest{target, graph_csv_sources(plotted, state.hidden_signals)};
    });
}

void signal_graph_tab_body(AppTabViewer& viewer, std::uint64_t instance) {
    AnalyzerApp& app = viewer.app;
    if (app.signal_graphs.csv_request) viewer.csv_export_request = std::exchange(app.signal_graphs.csv_request, std::nullopt);
    sync_graph_databases(app);
    MeasurementEngine& engine = *app.measurement;
    GraphState& state = app.signal_graphs.graph(instance);
    const GraphPanelContext context{
        .slot = instance > 0 ? (instance - 1) % kMaxTabInstances : 0,
        .frames = engine.store().frame_list,
        .databases = app.buses.databases(),
        .bus_aliases = app.buses.aliases(),
        .cache = engine.series_cache,
        .colors = app.signal_graphs.colors,
        .measuring = app.measurement_running,
        .loaded_log_open = disk_backed_series(app).has_value(),  // range loads supply a session on disk
        .follow = app.signal_graphs.follow,
        .export_allowed = !app.measurement_running && !app.log_loading.receiver && !app.active_file_operation,
        .file_operation_busy = app.active_file_operation.has_value(),
        .breaks = app.log_loading.missing_ranges,
        .keyboard = viewer.focused_tab == TabId{TabKind::SignalGraph, instance},
    };
    GraphRequests requests = show_signal_graph_panel(state, context);
    if (requests.log_time) spread_graph_pick(app, instance, *requests.log_time);
    if (requests.local_command) app.signal_graphs.local_command = std::move(requests.local_command);
    if (requests.view_changed && app.measurement_running) app.signal_graphs.follow = false;
    if (requests.repaint) app.signal_graphs.repaint = true;
    if (requests.csv_export) choose_graph_csv_path(app, instance);
}

}  // namespace narvo
