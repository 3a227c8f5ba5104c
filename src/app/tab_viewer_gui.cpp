/*
 * Draws the body of a dock tab: ui opens a child window over the tab's area and hands over to the
 * code for the tab's kind. A body gathers its inputs from the window record, calls the view and
 * then sorts what came back. Some answers are applied right after the view, such as signals
 * assigned from the tree; others go to the viewer's slots for after the dock area, and file
 * choices return later through dialog callbacks. Tabs of one kind share the slots within a frame,
 * so a body must not clear what an earlier one left there.
 */
#include "app/tab_viewer.hpp"

#include <string>

#include <imgui.h>

#include "ai/credentials.hpp"
#include "app/ai.hpp"
#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/time_link.hpp"
#include "app/signal_graph.hpp"
#include "views/console/view.hpp"
#include "views/signal_tree/tab.hpp"
#include "views/log_stream/tab.hpp"
#include "views/script/tab.hpp"
#include "views/transmit/tab.hpp"
#include "views/calibration/tab.hpp"
#include "app_builder/package_path.hpp"
#include "views/app_builder/tab.hpp"

namespace narvo {
namespace {

void console_body(AppTabViewer& viewer) {
    AnalyzerApp& app = viewer.app;
    // The level filter lives in the GUI's temporary memory of this tab's area.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID filter_key = ImGui::GetID("console_level_filter");
    // All is the filter until a choice has been stored under this key.
    auto filter = static_cast<ConsoleFilter>(storage->GetInt(filter_key, static_cast<int>(ConsoleFilter::All)));
    bound_console_for_view(app);
    console_view(app.console_lines, app.seen_console_lines, filter, app.console_max_lines, app.console_row_heights,
                 app.ui_tuning.transmit);
    // Stored after the view has run, so that a choice made while drawing holds for the next frame.
    storage->SetInt(filter_key, static_cast<int>(filter));
}

void log_monitor_body(AppTabViewer& viewer, const TabId& tab) {
    AnalyzerApp& app = viewer.app;
    LogMonitorTabs& shared = app.log_monitor;
    LogMonitorTabState& state = shared.tabs[tab.instance];
    const FrameStore& store = app.measurement->store();
    const PagedSessionSource& source = log_monitor_source(shared, store);
    // The error-frame list counts its generations apart from the frame list's,
    // so a tab that switches between the two filters afresh.
    constexpr std::uint64_t kErrorListGenerations = std::uint64_t{1} << 63;
    // The top bit keeps the two counts apart: generation 5 becomes 9223372036854775813 here, a
    // value the frame list cannot reach while its own count stays below 2^63.
    const IndexedFrameSource error_list_source(store.error_frame_list, 0, store.generation | kErrorListGenerations);
    // The second argument is true only with a primary log and no measurement running, the third
    // while a log load still has its receiver.
    const bool errors_only = reads_error_frame_list(state.applied_filter, app.log_loading.primary_log_path.has_value() && !viewer.measuring,
                                                    app.log_loading.receiver.has_value());
    LogMonitorLink link;
    link.focused = viewer.focused_tab == tab;
    link.jump_marker_time = log_monitor_jump_marker(app.signal_graphs, app.signal_graph_instances_in_workspace());
    LogMonitorInputs inputs(app.buses);
    // The two sources are different types, so the conditional needs one side cast to their common
    // base. The inputs hold plain pointers to locals of this function, which must therefore live
    // until show_log_monitor returns.
    inputs.source = errors_only ? static_cast<const LogFrameSource*>(&error_list_source) : &source;
    inputs.shared = &shared;
    const IndexedFrameSource error_frames(store.error_frame_list);
    // The error frames go along as an extra only when the main source is not already that list and
    // there is at least one; otherwise the pointer keeps its default.
    if (!errors_only && !store.error_frame_list.empty()) inputs.error_frames = &error_frames;
    // The known buses are gathered from four places: frames already seen, aliases, databases and
    // enabled hardware inputs. A bus without a single frame is thus known as soon as it is set up.
    inputs.known_buses.insert(store.seen_buses.begin(), store.seen_buses.end());
    for (const auto& [bus, alias] : app.buses.aliases()) inputs.known_buses.insert(bus);
    for (const auto& [bus, database] : app.buses.databases()) inputs.known_buses.insert(bus);
    for (const auto& input : app.hardware_channels) {
        if (input.enabled) inputs.known_buses.insert(input.logical_bus);
    }
    inputs.log_paths = &app.log_loading.loaded_log_paths;
    inputs.selected_log_paths = &app.log_loading.selected_log_paths;
    inputs.storage_settings = &app.log_storage_settings;
    inputs.loading_log = app.log_loading.receiver.has_value();
    inputs.metrics = app.ui_tuning.log_monitor;
    const std::optional<LogDiskWindow> disk_window = log_monitor_disk_window(app.disk_log, *app.measurement, tab.instance);
    // The disk window belongs to the frame list, so a tab that reads the error list goes without
    // it.
    if (disk_window && !errors_only) inputs.disk_window = &*disk_window;
    inputs.follow_latest = app.top.follow_latest;
    inputs.instance = tab.instance;
    inputs.measuring = viewer.measuring;
    inputs.file_operation_busy = viewer.file_operation_busy;
    LogMonitorRequests requests = show_log_monitor(state, link, inputs);
    // The link carries the focus and marker time into the view and is read again here, so this has
    // to follow the drawing.
    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), link);
    if (requests.clipboard) ImGui::SetClipboardText(requests.clipboard->c_str());
    // A slot is written only when this tab asked for something, so a second Log Monitor without a
    // request leaves the first one's in place. If both ask in one frame, the tab drawn last wins.
    if (requests.export_request) viewer.log_export_request = std::move(requests.export_request);
    if (requests.log_paths_replacement) viewer.log_paths_replacement = std::move(requests.log_paths_replacement);
    if (requests.load_paths) viewer.log_load_request = std::move(requests.load_paths);
    if (requests.pick) viewer.log_pick_request = requests.pick;
    if (requests.open_folder) viewer.open_folder_request = std::move(requests.open_folder);
    // The flag is only raised here, never lowered, because the other Log Monitor tabs share it.
    if (requests.repaint) shared.repaint = true;
}

void signal_tree_body(AnalyzerApp& app) {
    const std::vector<std::uint64_t> graphs = app.signal_graph_instances_in_workspace();
    const GraphSelections selections = graph_selections(app.signal_graphs);
    const SignalTreeTabContext context{
        .buses = app.buses,
        .frames = app.measurement->store(),
        .statistics = app.log_loading.signal_stats,
        .graph_instances = graphs,
        .graph_selections = selections,
        .project_load_count = app.project.load_counter,
        .dbc_popup_open = app.top.dbc_popup_open,
        .metrics = app.ui_tuning.signal_tree,
    };
    const SignalTreeRequests requests = show_signal_tree_tab(app.signal_tree, context);
    assign_tree_signals(app.signal_graphs, requests.graph);
    // The button's place is filled in here only while none is recorded; a click below overwrites
    // it.
    if (requests.dbc_button_rect && !app.top.dbc_button_rect) {
        const auto& r = *requests.dbc_button_rect;
        app.top.dbc_button_rect = ScreenRect{r[0], r[1], r[2], r[3]};
    }
    if (requests.toggle_dbc_popup || requests.open_dbc_popup) {
        // Either request must come with the button's rectangle, which is read here without a test.
        const auto& r = *requests.dbc_button_rect;
        app.top.dbc_button_rect = ScreenRect{r[0], r[1], r[2], r[3]};
        // Opening wins over toggling: an open request leaves the popup open even if it already
        // was, while a toggle alone turns open into closed and closed into open.
        app.top.dbc_popup_open = requests.open_dbc_popup || !app.top.dbc_popup_open;
    }
}

void script_body(AnalyzerApp& app) {
    const std::vector<std::uint64_t> graphs = app.signal_graph_instances_in_workspace();
    // The selections of the workspace's graphs are joined in graph order without removing repeats:
    // a signal selected in two graphs is listed twice.
    std::vector<SignalEntry> graph_signals;
    for (const std::uint64_t instance : graphs)
        for (const SignalKey& key : app.signal_graphs.graph(instance).selected_signals)
            graph_signals.push_back({key.bus, key.message_id, key.signal_name});
    show_script_workspace_tab({app.scripts.workspace, app.script_tab, app.buses.databases(), graphs,
                               app.graph_selected_sources, graph_signals, app.ui_tuning.script});
}

// Every App Builder tab shows the window's one App Builder document; the
// package buttons' file choices come back as requests for its next frame.
void app_builder_body(AnalyzerApp& app) {
    std::vector<SignalEntry> graph_signals;
    for (const std::uint64_t instance : app.signal_graph_instances_in_workspace())
        for (const SignalKey& key : app.signal_graphs.graph(instance).selected_signals)
            graph_signals.push_back({key.bus, key.message_id, key.signal_name});
    std::vector<std::string> script_names;
    // The names are copied into a list of their own, in the order of the scripts, which is then
    // moved into the view's context.
    for (const ScriptItem& script : app.scripts.workspace.scripts) script_names.push_back(script.name);
    const AppBuilderTabRequests requests = show_app_builder_tab(
        {app.gui_app_driver.latest_frames, app.buses.databases(), app.buses.aliases(), graph_signals, std::move(script_names),
         app.scripts.workspace.system_variables, app.gui_app, app.ui_tuning.app_builder});
    const FileFilter filter{"Narvo App Package", {"nrvapp", "narvoapp"}};
    if (requests.choose_save_path) {
        // The answer comes after this body has returned, so the callback captures nothing and uses
        // the record passed to it. A cancelled dialog gives no paths and queues nothing; otherwise
        // the first path goes through gui_package_save_path before it is queued.
        app.dialogs.file_dialog({FileDialogMode::SaveFile, "", {}, "", {filter}}, [](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) target.gui_app.pending_requests.push_back(GuiSavePackageRequest{gui_package_save_path(paths.front().string())});
        });
    }
    if (requests.choose_open_path) {
        // As for saving, but the chosen path is queued as it stands.
        app.dialogs.file_dialog({FileDialogMode::OpenFile, "", {}, "", {filter}}, [](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) target.gui_app.pending_requests.push_back(GuiOpenPackageRequest{paths.front().string()});
        });
    }
}

// A tab's state is made the first time it is drawn; a closed tab keeps it.
void transmit_body(AppTabViewer& viewer, std::uint64_t instance) {
    AnalyzerApp& app = viewer.app;
    TxEditorState& state = app.transmit.tx_editor_states[instance];
    // Normalized on every draw and before the view, which therefore starts from a state already
    // put in order.
    state.normalize();
    // The view gets the pending send by way of the record, where the transmit step takes it up;
    // nothing is sent from here.
    show_transmit_tab(TxTabContext{state, instance, app.buses, app.ui_tuning.transmit,
                                   app.transmit.pending_tx_send});
}

// A tab's state is made the first time it is drawn; a closed tab keeps it.
void log_stream_body(AppTabViewer& viewer, std::uint64_t instance) {
    AnalyzerApp& app = viewer.app;
    LogStreamTabOutput out = show_log_stream_tab(LogStreamTabContext{app.log_stream.tabs[instance], instance,
                                                                     app.buses.databases(), app.buses.aliases(),
                                                                     app.ui_tuning.transmit.toolbar_height});
    if (out.warning) push_console_line(app, ConsoleLevel::Warning, *out.warning);
    // One slot serves all the Log Stream tabs, so the request is offered together with its
    // instance instead of being assigned over what another tab left. The pick below is a plain
    // assignment, where the last tab to ask wins.
    if (out.request) offer_log_stream_request(viewer.log_stream_request, {instance, std::move(*out.request)});
    if (out.pick_source_logs) viewer.source_log_pick = instance;
}

// Every AI Assistant tab shows the one assistant state; their requests are combined.
void ai_assistant_body(AppTabViewer& viewer) {
    AnalyzerApp& app = viewer.app;
    AiTabContext context;
    context.header_height = app.ui_tuning.signal_tree.toolbar_height;
    context.logging = viewer.measuring;
    context.credentials_file = credentials_path();
    context.pack_roots = app.ai_client_settings.local_server.pack_roots;
    context.server_slot = &app.local_ai_server;
    context.databases = &app.buses.databases();
    context.prompt_metrics = app.ui_tuning.ai_prompt;
    // The shared state is prepared before each tab's draw, as the view works on the same two
    // records.
    prepare_ai_tab(app.ai, app.ai_tab);
    AiTabRequests requests = show_ai_assistant_tab(app.ai, app.ai_tab, context);
    AiTabRequests& all = viewer.ai_requests;
    // Flags are joined with or, so a tab that asks for nothing cannot undo another's request: send
    // from the first tab and none from the second still gives send. The two values that are not
    // flags are replaced only when set, and the last one set wins.
    all.send = all.send || requests.send;
    all.stop = all.stop || requests.stop;
    all.submit_refused = all.submit_refused || requests.submit_refused;
    all.repaint = all.repaint || requests.repaint;
    all.repaint_soon = all.repaint_soon || requests.repaint_soon;
    if (requests.link_command) all.link_command = std::move(requests.link_command);
    all.run_commands = all.run_commands || requests.run_commands;
    if (requests.delete_model) all.delete_model = std::move(requests.delete_model);
}

}  // namespace

// The child window takes its name from the tab's id, which keeps the widget ids and stored values
// of one tab apart from another's. It opens at the cursor, so the cursor is first moved to the
// area's corner.
void AppTabViewer::ui(const TabId& tab, const dock::Rect& area) {
    const std::string id = format_tab_id(tab);
    ImGui::SetCursorScreenPos(ImVec2(area.min.x, area.min.y));
    ImGui::BeginChild(id.c_str(), ImVec2(area.width(), area.height()), false);
    switch (tab.kind) {
        case TabKind::Console: console_body(*this); break;
        case TabKind::LogMonitor: log_monitor_body(*this, tab); break;
        case TabKind::SignalTree: signal_tree_body(app); break;
        case TabKind::Transmit: transmit_body(*this, tab.instance); break;
        case TabKind::SignalGraph: signal_graph_tab_body(*this, tab.instance); break;
        case TabKind::LogStream: log_stream_body(*this, tab.instance); break;
        case TabKind::Calibration: draw_calibration_tab(app.xcp, app.calibration, app.hardware_channels); break;
        case TabKind::Script: script_body(app); break;
        case TabKind::AiAssistant: ai_assistant_body(*this); break;
        case TabKind::AppBuilder: app_builder_body(app); break;
    }
    // ImGui wants EndChild whatever BeginChild returned, so a case must break out of the switch
    // and not return from it.
    ImGui::EndChild();
}

}  // namespace narvo
