/*
 * Turns the application's state into the values the top panel draws, and carries out what the user
 * clicked. top_panel_inputs reads the app without changing it; apply_top_panel_requests then acts
 * on the requests that the drawing filled in. Files are chosen through dialogs whose callbacks are
 * handed the app, so they capture no reference to it. An update install passes through
 * request_update_install, which may refuse or ask first, before install_update_and_close stops the
 * measurement and requests the close.
 */
#include "app/top_panel.hpp"

#include "app/steps/measurement.hpp"
#include "app/project_flow.hpp"
#include "project/paths.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/buses.hpp"
#include "app/command.hpp"
#include "app/window_port.hpp"
#include "command/executor.hpp"
#include "transmit/frame_build.hpp"
#include "ui/browser.hpp"
#include "ui/dbc_popup/step.hpp"
#include "ui/top_panel/updater.hpp"
#include "views/tab_kinds.hpp"

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start, Clock::time_point now) {
    return std::chrono::duration<double>(now - start).count();
}

}  // namespace

std::span<const ViewMenuEntry> view_menu_entries() {
    static const std::vector<ViewMenuEntry> kViewMenu = [] {
        // Each kind is written at its own menu.position, so the positions must be distinct and run
        // from 0 to one less than the number of kinds; a larger one would write past the vector.
        // The vector is static, which keeps the returned span valid after the call.
        std::vector<ViewMenuEntry> entries(tab_kinds().size());
        for (const TabKindInfo& kind : tab_kinds()) entries[kind.menu.position] = {kind.kind, kind.menu.separator_before};
        return entries;
    }();
    return kViewMenu;
}

// The result borrows from `app`: the channels, update status and console are passed as pointers
// and `recent` holds a reference, so it must not outlive the app.
TopPanelInputs top_panel_inputs(const AnalyzerApp& app) {
    const auto now = Clock::now();
    TopPanelInputs in;
    in.spacing = 6.0f;
    in.measuring = app.measurement_running;
    in.file_operation_running = app.active_file_operation.has_value();
    in.inputs = &app.hardware_channels;
    in.armed.periodic_tx_rows = armed_periodic_row_count(app.transmit.tx_editor_states);
    in.armed.armed_log_streams = app.log_stream.armed_count();
    for (const ScriptItem& script : app.scripts.workspace.scripts)
        if (script.enabled && script.running) in.armed.script_names.push_back(script.name);
    if (app.measurement_running) {
        // The start time is set only after start_measurement has returned, so a running
        // measurement without one shows 0 seconds.
        in.measurement_seconds = app.top.measurement_started_at ? seconds_since(*app.top.measurement_started_at, now) : 0.0;
        in.recording_failure = app.measurement->recording_failure();
    }
    if (app.progress) {
        FileProgress progress;
        progress.label = app.progress->label;
        if (app.progress->counts) progress.counts = std::pair(app.progress->counts->done, app.progress->counts->total);
        // A finished job shows its own duration, not the time since it started.
        progress.seconds = seconds_since(app.progress->started_at, app.progress->finished_at.value_or(now));
        progress.finished = app.progress->finished_at.has_value();
        // The outcome counts only once the job has an end time; until then the job is not reported
        // as failed.
        progress.failed = progress.finished && app.progress->outcome == JobOutcome::Failed;
        in.progress = progress;
    }
    in.follow_latest = app.top.follow_latest;
    in.calibration_connected = any_xcp_session_connected(app.xcp);
    in.hardware_window_open = app.top.hardware_window_open;
    in.dbc_popup_open = app.top.dbc_popup_open;
    for (const ViewMenuEntry& entry : view_menu_entries()) {
        const TabKindNames& names = tab_kind_names(entry.kind);
        ViewButton& button = in.view_buttons.emplace_back();
        button.icon = names.icon;
        button.hover = names.name;
        button.separator_before = entry.separator_before;
        std::vector<std::vector<std::uint64_t>> instances;
        // One list per workspace, in workspace order, so that the positions found can be compared
        // with active_workspace_index below.
        for (const auto& ws : app.workspaces) instances.push_back(ws.dock_state.tab_instances(entry.kind));
        button.positions = holding_positions(instances);
        button.held_in_active = std::ranges::find(button.positions, app.active_workspace_index) != button.positions.end();
    }
    // Deferred in a function, so the demo path is looked up and the menu built when it is called,
    // not while the inputs are gathered.
    in.recent = [&recent = app.project.recent_projects] {
        const auto demo = demo_project_path();
        return recent_menu(recent, demo ? std::optional<std::string>(demo->string()) : std::nullopt);
    };
    const outcome::DbcSummary dbcs = summarize_dbcs(app.buses.databases());
    in.dbc_label = dbc_state_label(dbcs.message_count, dbcs.file_count);
    // Counts and loads come from the frames the measurement has taken in.
    const FrameStore& store = app.measurement->store();
    // A std::map orders the buses by number, and with them the rows built below.
    std::map<BusNumber, BusFrameCounts> bus_counts;
    for (const auto& [bus, counts] : store.bus_frame_counters) bus_counts[bus] = BusFrameCounts{counts.frames, counts.error_frames};
    const FrameFigures counted = count_frames(store);
    in.totals = frame_totals(counted.frames, counted.error_frames, store.message_frame_counts, running_xcp_id_pairs(app.xcp));
    for (const auto& [bus, counts] : bus_counts) {
        // A bus that has frames but no load entry gets a row with no percentage, which keeps it
        // apart from a measured load of 0.
        const auto load = app.measurement->bus_loads().find(bus);
        in.bus_rows.push_back(BusLoadRow{bus, counts,
                                         load == app.measurement->bus_loads().end() ? std::nullopt
                                                                                    : std::optional(load->second.current_percent)});
    }
    in.update_status = &app.top.update_status;
    in.console = &app.console_lines;
    in.seen_console_lines = app.seen_console_lines;
    return in;
}

void apply_top_panel_requests(AnalyzerApp& app, const TopPanelRequests& r, WindowPort& window) {
    if (r.hardware_button_rect) app.top.hardware_button_rect = r.hardware_button_rect;
    if (r.dbc_button_rect) app.top.dbc_button_rect = r.dbc_button_rect;
    if (r.measurement_button_rect) app.top.measurement_button_rect = r.measurement_button_rect;
    if (r.repaint_soon) window.request_repaint_after(std::chrono::milliseconds(80));
    if (r.repaint_update) window.request_repaint_after(std::chrono::milliseconds(100));
    if (r.follow_latest) app.top.follow_latest = *r.follow_latest;
    if (r.acknowledge_console) app.seen_console_lines = app.console_lines.size();
    // The request holds a place in view_menu_entries, the same order the buttons were built in; a
    // place beyond the list is ignored.
    if (r.open_view && *r.open_view < view_menu_entries().size()) (void)app.open_view_tab(view_menu_entries()[*r.open_view].kind);
    // The hardware window cannot be toggled while measuring or with an XCP session connected.
    // Either toggle shuts the other window, so the two are not left open together.
    if (r.toggle_hardware_window && !app.measurement_running && !any_xcp_session_connected(app.xcp)) {
        app.top.hardware_window_open = !app.top.hardware_window_open;
        app.top.dbc_popup_open = false;
    }
    if (r.toggle_dbc_popup) {
        app.top.dbc_popup_open = !app.top.dbc_popup_open;
        app.top.hardware_window_open = false;
    }
    if (r.new_project) request_new_project(app);
    if (r.save_project_as) save_project_as(app);
    if (r.open_project) {
        FileDialogRequest request;
        request.mode = FileDialogMode::OpenFile;
        request.title = "Open Project";
        request.filters = {FileFilter{"Narvo Project", {"nrvfg"}}};
        app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) load_project_request(target, paths.front());
        });
    }
    if (r.load_project) load_project_request(app, *r.load_project);
    if (r.start_measurement) {
        start_measurement(app);
        // A start can fail, so the clock is set only if the measurement is running afterwards.
        if (app.measurement_running) app.top.measurement_started_at = std::chrono::steady_clock::now();
    }
    if (r.stop_measurement) {
        stop_measurement(app);
        app.top.measurement_started_at.reset();
    }
    if (r.open_url) open_in_browser(*r.open_url, "Failed to open user manual: {}", app.console_sink());
    if (r.download_update) start_update_download(app.top, app.console_sink());
    if (r.check_again && std::holds_alternative<update_status::DownloadFailed>(app.top.update_status)) start_update_check(app.top);
    if (r.install_update) request_update_install(app);
}

void request_update_install(AnalyzerApp& app) {
    // Tested before the unsaved-changes question, so the user is not asked about saving for an
    // install that would be refused anyway.
    if (app.active_file_operation) {
        app.console_sink().push(ConsoleLevel::Warning, fmt::format("Cannot {} while {} is in progress.", "restart Narvo for update",
                                                                   file_operation_display_text(*app.active_file_operation)));
        return;
    }
    if (project_has_unsaved_changes(app)) {
        open_exit_confirmation(app, install_update_and_close);
        return;
    }
    install_update_and_close(app);
}

void install_update_and_close(AnalyzerApp& app) {
    // The live recording is finished before the installer may replace the program.
    if (app.measurement_running) {
        stop_measurement(app);
        app.top.measurement_started_at.reset();
    }
    // The close is requested only when the restart call succeeds; otherwise the window stays open,
    // though a recording stopped above stays stopped.
    if (restart_and_install_update(app.top, app.active_file_operation, app.console_sink())) app.project.close_requested = true;
}

void apply_dbc_popup_requests(AnalyzerApp& app, const DbcPopupRequests& requests) {
    // The edits are applied inside the call; a bus comes back when a file has to be chosen for it.
    const auto bus = apply_dbc_popup_edits(DbcPopupContext{app.top, app.measurement->store().seen_buses, app.buses, app.hardware_channels, app.dbc_editor.open}, requests);
    if (bus) open_dbc_file_dialog(app.dialogs, *bus);
}

void open_dbc_file_dialog(ModalDialogs& dialogs, BusNumber bus) {
    FileDialogRequest request;
    request.mode = FileDialogMode::OpenFile;
    request.title = "Load DBC";
    request.filters = {FileFilter{"CAN Database", {"dbc"}}};
    // The bus is captured by value because the callback can run after this function has returned.
    dialogs.file_dialog(std::move(request), [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
        if (!paths.empty()) load_dbc_into_bus(target, paths.front().string(), bus);
    });
}

}  // namespace narvo
