/*
 * Holds the parts of the tab viewer that do no drawing. The constructor copies the frame's values
 * out of the window record, on_close trims the state of a tab that leaves the layout, and
 * apply_requests carries out what the bodies left in their slots, once none of them is still
 * reading the state it changes.
 */
#include "app/tab_viewer.hpp"

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/file_export.hpp"
#include "app/log_loading.hpp"
#include "app/log_monitor_requests.hpp"
#include "app/steps/log_stream.hpp"
#include "app/signal_graph.hpp"

namespace narvo {

AppTabViewer::AppTabViewer(AnalyzerApp& app_ref) : app(app_ref) {
    focused_tab = app.active_workspace().dock_state.focused_tab();
    all_graph_instances = open_signal_graph_instances(app);
    workspace_graph_instances = app.signal_graph_instances_in_workspace();
    workspace_log_monitor_instances = app.log_monitor_instances_in_workspace();
    // These are copies, so the tabs drawn in one frame agree on them even if the record changes
    // midway.
    measuring = app.measurement_running;
    protocol_is_fd = app.protocol == CanProtocol::CanFd;
    file_operation_busy = app.active_file_operation.has_value();
}

std::string AppTabViewer::title(const TabId& tab) const { return tab_title(tab, measuring, protocol_is_fd); }

bool AppTabViewer::on_close(const TabId& tab) {
    // A closed Log Stream tab stops its stream and keeps its settings.
    if (tab.kind == TabKind::LogStream) stop_log_stream(app.log_stream, tab.instance, app.log_stream_link());
    // A closed Log Monitor forgets its scroll lines and sorted order; its
    // filters, columns, summary and selection stay.
    if (tab.kind == TabKind::LogMonitor) {
        // The state is looked up rather than indexed, so closing a tab without an entry makes
        // none.
        if (const auto state = app.log_monitor.tabs.find(tab.instance); state != app.log_monitor.tabs.end()) {
            state->second.scroll_lines = kDefaultScrollLines;
            state->second.sorted_order.clear();
        }
    }
    // A closed Signal Graph forgets what it plots, its marker time and its bookmarks.
    if (tab.kind == TabKind::SignalGraph) {
        // What belongs to a graph lies in three records keyed by its instance, and each must let
        // go of it.
        forget_closed_graph(app.signal_graphs, tab.instance);
        app.graph_selected_sources.erase(tab.instance);
        app.xcp.graph_selected_xcp_sources.erase(tab.instance);
    }
    return true;
}

void AppTabViewer::apply_requests() {
    if (log_export_request) run_export_menu_request(app, log_export_request->extension, log_export_request->include_xcp);
    log_export_request.reset();
    if (log_stream_request) apply_log_stream_tab_request(app, std::move(*log_stream_request));
    // A moved-from optional still tests as filled, so the reset is what keeps a second call from
    // repeating the request.
    log_stream_request.reset();
    if (source_log_pick) pick_source_logs(app, *source_log_pick);
    source_log_pick.reset();
    // The path list is replaced before a load starts, so a load left in the same frame meets the
    // new list.
    if (log_paths_replacement) set_loaded_log_paths(app.log_loading, std::move(*log_paths_replacement));
    if (log_load_request) start_log_load(app, std::move(*log_load_request));
    if (log_pick_request) open_log_monitor_picker(app, *log_pick_request);
    if (open_folder_request) open_folder_in_file_manager(*open_folder_request);
    log_paths_replacement.reset();
    log_load_request.reset();
    log_pick_request.reset();
    open_folder_request.reset();
}

}  // namespace narvo
