/*
 * Draws one graph tab from a context built out of the window, then stores what the panel asked for
 * in signal_graphs or passes it on. The series are synced before the context is built, so the
 * panel draws current ones. A chosen CSV path becomes a request in signal_graphs, which the next
 * graph tab drawn hands to the viewer.
 */
#include "app/signal_graph_tab.hpp"

#include <filesystem>
#include <utility>

#include "app/analyzer_app.hpp"
#include "app/graph_series.hpp"
#include "app/tab_viewer.hpp"
#include "app/time_link.hpp"
#include "views/signal_graph/csv.hpp"
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/panel.hpp"

namespace narvo {

void choose_graph_csv_path(AnalyzerApp& app, std::uint64_t instance) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.title = "Export CSV";
    request.start_folder = app.file_export.last_export_folder.value_or(std::filesystem::path());
    request.file_name = kGraphCsvFileName;
    request.filters = {FileFilter{"CSV", {"csv"}}};
    app.dialogs.file_dialog(std::move(request), [instance](AnalyzerApp& window, std::vector<std::filesystem::path> paths) {
        SignalGraphs& graphs = window.signal_graphs;
        // An empty list means no path was chosen; a request still waiting in the slot is dropped
        // too.
        if (paths.empty()) {
            graphs.csv_request.reset();
            return;
        }
        const std::filesystem::path target = graph_csv_target(paths.front());
        // A bare file name has no parent folder, and then the remembered folder stays as it was.
        if (!target.parent_path().empty()) window.file_export.last_export_folder = target.parent_path();
        // The graph is looked up when the answer arrives, so the export follows the signals
        // selected and hidden at that moment, not when the button was pressed.
        const GraphState& state = graphs.graph(instance);
        const auto plotted = plotted_graph_signals(state.selected_signals, window.buses.databases(), window.buses.aliases(),
                                                   graphs.series, graphs.colors, std::nullopt);
        graphs.csv_request = GraphCsvExportRequest{target, graph_csv_sources(plotted, state.hidden_signals)};
    });
}

void signal_graph_tab_body(AppTabViewer& viewer, std::uint64_t instance) {
    AnalyzerApp& app = viewer.app;
    if (app.signal_graphs.csv_request) viewer.csv_export_request = std::exchange(app.signal_graphs.csv_request, std::nullopt);
    sync_graph_series(app);
    GraphState& state = app.signal_graphs.graph(instance);
    // Slots count from 0 and instances from 1: instance 1 gets slot 0, and numbers beyond
    // kMaxTabInstances wrap round. Instance 0 is handled apart because subtracting 1 would wrap
    // the unsigned number.
    const GraphPanelContext context{
        .slot = instance > 0 ? (instance - 1) % kMaxTabInstances : 0,
        .frames = app.measurement->store().frame_list,
        .databases = app.buses.databases(),
        .bus_aliases = app.buses.aliases(),
        .series = app.signal_graphs.series,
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
    if (requests.log_time) {
        spread_graph_pick(app.signal_graphs, instance, app.log_monitor, app.log_monitor_instances_in_workspace(),
                          *requests.log_time);
    }
    if (requests.local_command) app.signal_graphs.local_command = std::move(requests.local_command);
    // Moving the view ends following only while a measurement runs; otherwise the setting is kept.
    if (requests.view_changed && app.measurement_running) app.signal_graphs.follow = false;
    // The flag is only ever raised here, so a tab without a request can't cancel another tab's.
    if (requests.repaint) app.signal_graphs.repaint = true;
    if (requests.csv_export) choose_graph_csv_path(app, instance);
}

}  // namespace narvo
