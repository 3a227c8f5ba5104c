/*
 * Draws a Signal Graph tab and applies the requests the drawing returns to the window. A CSV
 * export makes a round trip: the button opens a file dialog, its answer leaves a request in
 * signal_graphs, and a later drawing of a graph tab moves that request to the viewer. The slot is
 * shared, so the tab that hands it over need not be the one that asked.
 */
#include "app/signal_graph.hpp"

#include <filesystem>
#include <utility>

#include "app/analyzer_app.hpp"
#include "app/tab_viewer.hpp"
#include "app/time_link.hpp"
#include "views/signal_graph/csv.hpp"
#include "views/signal_graph/tab.hpp"

namespace narvo {

void choose_graph_csv_path(ModalDialogs& dialogs, const std::optional<std::filesystem::path>& last_export_folder,
                           std::uint64_t instance) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.title = "Export CSV";
    request.start_folder = last_export_folder.value_or(std::filesystem::path());
    request.file_name = kGraphCsvFileName;
    request.filters = {FileFilter{"CSV", {"csv"}}};
    // The answer captures only the instance number and receives the window as an argument, so it
    // depends on no local of this call.
    dialogs.file_dialog(std::move(request), [instance](AnalyzerApp& window, std::vector<std::filesystem::path> paths) {
        auto folder = answer_graph_csv_path(window.signal_graphs, instance, window.buses,
                                            graph_pushed_sources(window, instance), paths);
        if (folder) window.file_export.last_export_folder = std::move(folder);
    });
}

void signal_graph_tab_body(AppTabViewer& viewer, std::uint64_t instance) {
    AnalyzerApp& app = viewer.app;
    // The exchange empties the slot while handing it over, so one answer starts one export.
    if (app.signal_graphs.csv_request) viewer.csv_export_request = std::exchange(app.signal_graphs.csv_request, std::nullopt);
    const GraphFeed feed = graph_feed(app);
    const std::vector<GraphPushedSource> pushed = graph_pushed_sources(app, instance);
    // Export needs measurement, log load and file operation all idle, while the busy flag reports
    // the file operation alone.
    const SignalGraphTabContext context{
        .feed = feed,
        .bus_aliases = app.buses.aliases(),
        .export_allowed = !app.measurement_running && !app.log_loading.receiver && !app.active_file_operation,
        .file_operation_busy = app.active_file_operation.has_value(),
        .breaks = app.log_loading.missing_ranges,
        .keyboard = viewer.focused_tab == TabId{TabKind::SignalGraph, instance},
        .pushed_sources = pushed,
        .metrics = app.ui_tuning.graph,
    };
    const GraphRequests requests = show_signal_graph_tab(app.signal_graphs, instance, context);
    if (requests.log_time) {
        spread_graph_pick(app.signal_graphs, instance, app.log_monitor, app.log_monitor_instances_in_workspace(),
                          *requests.log_time);
    }
    if (requests.warning) push_console_line(app, ConsoleLevel::Warning, *requests.warning);
    if (requests.csv_export) choose_graph_csv_path(app.dialogs, app.file_export.last_export_folder, instance);
}

}  // namespace narvo
