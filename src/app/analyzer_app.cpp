/*
 * Holds the window record's operations: opening tabs, guarding the single file operation, building
 * the contexts other subsystems work through, and closing. The contexts and hosts are assembled on
 * request from the record's own fields, several by reference or pointer, so they must not outlive
 * it. A file operation is claimed before it starts and released with the same kind when it ends;
 * until then further claims and the window's close are refused.
 */
#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/project_flow.hpp"
#include "app/window_port.hpp"
#include "platform/guarded_delete.hpp"
#include "session/paths.hpp"
#include "xcp/session_workers.hpp"

namespace narvo {

namespace {

// The one input of a new window: "CAN 1" on the simulator at the field defaults
// (500 kbit/s nominal, 2 Mbit/s data).
HardwareChannelConfig default_hardware_input() {
    HardwareChannelConfig input;
    input.name = "CAN 1";
    return input;
}

}  // namespace

AnalyzerApp::AnalyzerApp()
    : workspaces(default_workspaces()), hardware_channels{default_hardware_input()}, ui_tuning(load_ui_tuning_config()) {
    // Joins the engine to the series store in signal_graphs, the same store script_host takes its
    // sample history from.
    measurement->use_series_store(signal_graphs.series);
}

// Tries the numbers upwards and takes the first one that no workspace's dock holds, inactive
// workspaces included. With 1 and 3 in use, in whichever workspaces, the new tab gets 2.
OpenedTab AnalyzerApp::open_view_tab(TabKind kind) {
    std::optional<std::uint64_t> free_instance;
    for (std::uint64_t instance = 1; instance <= kMaxTabInstances && !free_instance; ++instance) {
        const TabId tab{kind, instance};
        const bool used = std::ranges::any_of(workspaces, [&](const Workspace& ws) { return ws.dock_state.find_tab(tab).has_value(); });
        if (!used) free_instance = instance;
    }
    if (!free_instance) {
        push_console_line(*this, ConsoleLevel::Warning,
                          fmt::format("Cannot open more than 8 instances of {} globally.", tab_kind_display_name(kind)));
        // The default result says not opened, with instance 0, which no tab opened here gets
        // because numbering starts at 1.
        return {};
    }
    // The App Builder's two canvases share its height: it opens in the tallest pane.
    dock::DockState& dock = active_workspace().dock_state;
    if (kind == TabKind::AppBuilder) {
        dock.place_new_tab_in_tallest_leaf(TabId{kind, *free_instance});
    } else {
        dock.place_new_tab(TabId{kind, *free_instance});
    }
    return OpenedTab{true, *free_instance};
}

namespace {

// Sorting comes first because std::unique drops only neighbouring duplicates: 3, 1, 3 becomes 1,
// 3, 3 and then 1, 3.
std::vector<std::uint64_t> sorted_distinct(std::vector<std::uint64_t> values) {
    std::ranges::sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

std::vector<std::uint64_t> AnalyzerApp::log_monitor_instances_in_workspace() const {
    return sorted_distinct(log_monitor_tab_instances(active_workspace().dock_state));
}

std::vector<std::uint64_t> AnalyzerApp::signal_graph_instances_in_workspace() const {
    return sorted_distinct(signal_graph_tab_instances(active_workspace().dock_state));
}

void AnalyzerApp::set_status_text(std::string_view label) {
    // The qualifier reaches the free function, which this method's own name would otherwise hide.
    narvo::set_status_text(progress, label, std::chrono::steady_clock::now());
}

// A refusal changes neither the slot nor the running operation's status. After true, the caller
// must call release_file_operation with the same kind, or later claims and request_window_close
// stay refused.
bool AnalyzerApp::claim_file_operation(FileOperationKind kind) {
    if (active_file_operation) {
        push_console_line(*this, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", file_operation_display_text(kind),
                                      file_operation_display_text(*active_file_operation)));
        return false;
    }
    active_file_operation = kind;
    const std::string_view label = file_operation_status_label(kind);
    set_status_text(label);
    count_status(progress, label, 0, 100);
    return true;
}

void AnalyzerApp::release_file_operation(FileOperationKind kind, JobOutcome outcome) {
    // A release of a kind that does not hold the slot is ignored, so a repeated release can
    // neither free another operation's slot nor stamp its status.
    if (active_file_operation != kind) return;
    active_file_operation.reset();
    finish_status(progress, file_operation_status_label(kind), std::chrono::steady_clock::now(), outcome);
}

std::unique_ptr<WindowScriptHost> AnalyzerApp::script_host() {
    return std::make_unique<WindowScriptHost>(transmit_context(), buses.databases(), signal_graphs.series.pushed_samples());
}

// The callbacks capture this record, so the host must not be used after the record is gone. The
// environment is put together at each call and so shows the inputs, aliases and settings of that
// moment.
std::unique_ptr<WindowGuiAppHost> AnalyzerApp::gui_app_host() {
    return std::make_unique<WindowGuiAppHost>(GuiAppWindowLink{
        transmit_context(), scripts.workspace, buses.databases(), [this] { start_measurement(*this); },
        [this] { stop_measurement(*this); },
        [this] {
            return GuiAppEnvironment{hardware_channels, buses.aliases(), log_storage_settings, scripts.workspace.snapshot()};
        }});
}

// The report pointers aim into this record, so the context is valid only as long as the record is.
TransmitContext AnalyzerApp::transmit_context() {
    return TransmitContext{transmit, *measurement, measurement_running, console_sink(), &scripts.timer_tx_reports,
                           &log_stream.worker_reports};
}

LogStreamLink AnalyzerApp::log_stream_link() {
    const auto& worker = transmit.side.worker;
    std::set<BusNumber> input_buses;
    // While measuring, the buses come from the inputs actually open, since the configuration may
    // differ from them; otherwise they come from the enabled configurations. The set keeps one
    // entry for two inputs on the same bus.
    if (measurement_running) {
        for (const OpenInput& input : measurement->hardware().inputs()) input_buses.insert(input.bus);
    } else {
        for (const HardwareChannelConfig& input : enabled_input_configs(hardware_channels)) input_buses.insert(input.logical_bus);
    }
    // Without a transmit worker the command pointer is null, which users of the link must allow
    // for.
    return LogStreamLink{worker ? &worker->commands : nullptr, measurement_running, std::move(input_buses), console_sink()};
}

// The last value tells whether a log is being loaded: it is true while log_loading holds a
// receiver.
DiskLogContext AnalyzerApp::disk_log_context() {
    return DiskLogContext{disk_log,
                          log_monitor,
                          *measurement,
                          console_sink(),
                          log_storage_settings.ram_frame_limit,
                          log_monitor_instances_in_workspace(),
                          measurement_running,
                          top.follow_latest,
                          log_loading.receiver.has_value()};
}

void AnalyzerApp::request_window_close(WindowPort& window) {
    // A running file operation refuses the close with a Warning line and leaves both exit flags as
    // they were.
    if (active_file_operation) {
        push_console_line(*this, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "exit Narvo",
                                      file_operation_display_text(*active_file_operation)));
        return;
    }
    exit_confirmation_open = false;
    exit_confirmed = true;
    window.close();
}

void AnalyzerApp::on_exit() {
    // Measuring and the XCP sessions are stopped before the settings are saved and the folders
    // removed. The engine itself is asked, not the measurement_running flag.
    if (measurement->is_measuring()) stop_measurement(*this);
    stop_all_xcp_sessions(xcp);
    save_settings_on_exit(*this);
    // A temporary-log folder and a cache session this window made go, unless one is the live session's.
    remove_temporary_log_folder(temporary_log_path, log_storage_settings.temp_directory);
    remove_temporary_log_folder(log_loading.loaded_cache_folder, log_storage_settings.temp_directory);
}

void remove_temporary_log_folder(std::optional<std::filesystem::path>& folder, std::string_view temp_directory) {
    // The path is taken out before the checks, so the caller's optional is empty however this
    // ends, and a second call does nothing.
    const auto taken = std::exchange(folder, std::nullopt);
    if (!taken || is_current_session_path(*taken, temp_directory)) return;
    // Only a folder under the log-sessions root is ever removed; a folder
    // that cannot be removed stays, which is no reason to keep the window.
    (void)platform::remove_session_folder(log_sessions_root(temp_directory), *taken);
}

}  // namespace narvo
