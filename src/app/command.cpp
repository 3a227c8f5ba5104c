/*
 * Carries out on the window what commands ask for. command_window_link gives a command host
 * callbacks that read the window's stores and project facts, and one that hands outcomes to
 * run_file_request. From there time jumps, file requests and actions go to their own functions,
 * which act on the window record. The console doubles as the error channel: warnings and errors
 * written during a request are collected into its report. Loads, exports and save dialogs can
 * outlast the call, so a report may come before their end.
 */
#include "app/command.hpp"

#include <functional>
#include <limits>

#include "base/quoted_name.hpp"
#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/file_export.hpp"
#include "app/log_loading.hpp"
#include "app/steps/measurement.hpp"
#include "app/project_flow.hpp"
#include "app/time_link.hpp"
#include "app/buses.hpp"
#include "command/executor.hpp"
#include "command/file_request_rules.hpp"
#include "command/runner.hpp"
#include "project/paths.hpp"
#include "transmit/window_link.hpp"
#include "views/signal_graph/tabs.hpp"

namespace narvo {
namespace {

constexpr std::string_view kNoLogMonitor =
    "Current workspace has no Log Monitor, and a new one could not be opened because all 8 Log Monitor instances are "
    "already in use. Other workspaces were not changed.";

void jump_to_time(AnalyzerApp& app, const outcome::LogGo& go) {
    // Cleared before anything else, so a notice from an earlier jump does not outlive it. A jump
    // without a timestamp clears it too, but moves nothing.
    app.navigation_notice.reset();
    if (!go.timestamp_us) return;
    // Microseconds become seconds, so 2500000 gives 2.5.
    const double time_s = static_cast<double>(*go.timestamp_us) / 1'000'000.0;
    std::vector<std::uint64_t> monitors = app.log_monitor_instances_in_workspace();
    // A monitor is opened only when the workspace has none. If that fails, the notice is set, the
    // loop below has nothing to do and the graphs still get the time.
    if (monitors.empty()) {
        const OpenedTab opened = app.open_view_tab(TabKind::LogMonitor);
        if (opened.opened) {
            monitors.push_back(opened.instance);
        } else {
            app.navigation_notice = std::string(kNoLogMonitor);
        }
    }
    for (const std::uint64_t instance : monitors) {
        LogMonitorTabState& tab = app.log_monitor.tabs[instance];
        // The old frame and row selections are dropped so that none of them stays marked at the
        // former place. The target time is only stored here, as pending_time_jump.
        tab.summary_mode = false;
        tab.scroll_fraction = 1.0;
        tab.selected_frame.reset();
        tab.selection_anchor.reset();
        tab.selected_frame_range.reset();
        tab.selected_row_range.reset();
        tab.pending_time_jump = time_s;
    }
    const std::vector<std::uint64_t> graphs = app.signal_graph_instances_in_workspace();
    spread_log_monitor_selection(app.signal_graphs, graphs, LogMonitorLink{false, time_s, time_s, std::nullopt});
}

std::string_view request_verb(FileRequestKind operation) {
    switch (operation) {
        case FileRequestKind::LoadLog: return "load the log";
        case FileRequestKind::LoadDbc: return "load the DBC";
        case FileRequestKind::LoadProject: return "load the project";
        case FileRequestKind::SaveProject: return "save the project";
        case FileRequestKind::ExportLog: return "export the log";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind lacks its verb.
    return "carry out the request";
}

// Whether the project was saved, or a dialog opened to ask where.
bool save_requested_project(AnalyzerApp& app, const std::optional<std::string>& path) {
    // A given path wins over the project's current file, and the dialog is the last resort.
    if (path) {
        push_console_line(app, ConsoleLevel::Normal, fmt::format("AI requested save to: {}", quoted_name(*path)));
        return save_project(app, *path);
    }
    if (app.project_path) {
        push_console_line(app, ConsoleLevel::Normal, fmt::format("AI requested save to current: {}", quoted_name(app.project_path->string())));
        return save_project(app, *app.project_path);
    }
    push_console_line(app, ConsoleLevel::Normal, "AI requested save but no path provided. Opening dialog...");
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.filters = {FileFilter{"Narvo Project", {"nrvfg"}}};
    // The callback works on the record it is handed and not on a captured one. An empty choice
    // saves nothing.
    app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& a, std::vector<std::filesystem::path> chosen) {
        if (!chosen.empty()) save_project(a, with_project_extension(chosen.front()));
    });
    // Returned before the user has chosen, so a dialog that is cancelled later still counts as
    // carried out.
    return true;
}

// Whether a file operation of the window began with the call: loads and
// exports run on as file operations once begun.
bool begins_file_operation(AnalyzerApp& app, const std::function<void()>& start) {
    // An operation already running would also fill the slot after the call, so it has to be ruled
    // out first. Busy before gives false, even though the slot is full afterwards.
    const bool busy_before = app.active_file_operation.has_value();
    start();
    return !busy_before && app.active_file_operation.has_value();
}

// Whether the request was carried out (a load or export begun counts).
bool apply_file_request(AnalyzerApp& app, const outcome::FileRequested& requested) {
    const FileRequest& request = requested.request;
    if (!requested.ok) {
        push_console_line(app, ConsoleLevel::Error, requested.message);
        return false;
    }
    // Saving leaves before the path checks because it is the one request that can do without a
    // path.
    if (request.operation == FileRequestKind::SaveProject) return save_requested_project(app, request.path);
    if (!request.path) return false;
    const std::string& path = *request.path;
    if (path.empty()) {
        // An empty path names no file: loading it would drop what is held,
        // exporting to it would write into the working folder.
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {}: no path was given.", request_verb(request.operation)));
        return false;
    }
    switch (request.operation) {
        case FileRequestKind::LoadLog:
            return begins_file_operation(app, [&] { start_log_load_from_path(app, path); });
        case FileRequestKind::LoadDbc:
            // A missing, zero or negative bus falls back to bus 1, while 3 stays 3.
            return load_dbc_into_bus(app, path,
                                     request.bus && *request.bus > 0 ? static_cast<BusNumber>(*request.bus) : BusNumber{1});
        case FileRequestKind::LoadProject: {
            // Success is read from the counter: 4 before and 5 after means loaded, 4 both times
            // means that no load took place.
            const std::uint64_t loads = app.project.load_counter;
            load_project_into_app(app, path);
            return app.project.load_counter != loads;
        }
        case FileRequestKind::ExportLog:
            return begins_file_operation(app, [&] { request_log_export(app, path, export_format_for(path, request.format)); });
        case FileRequestKind::SaveProject: return false;
    }
    return false;
}

// Whether the action was carried out.
bool apply_action(AnalyzerApp& app, const outcome::ActionRequested& requested) {
    if (!requested.ok) {
        push_console_line(app, ConsoleLevel::Error, requested.message);
        return false;
    }
    const AiAction& action = requested.action;
    switch (action.operation) {
        case AiActionKind::SendFrame: {
            // Bus numbers start at 1. Unlike the DBC load, a frame with a bus below that is
            // refused and not moved to bus 1, so nothing is sent where it was not meant to go.
            if (!action.data || !action.bus || !action.id || *action.bus < 1) return false;
            CanFrame frame = new_can_frame(*action.id, *action.data, static_cast<BusNumber>(*action.bus));
            // 0x7FF is the largest 11-bit identifier, so 0x7FF goes out as a standard frame and
            // 0x800 as an extended one.
            frame.is_extended = *action.id > 0x7FF;
            frame.is_rx = false;
            return queue_tx_frame_now(app.transmit_context(), std::move(frame));
        }
        case AiActionKind::StartMeasurement:
            start_measurement(app);
            // The flag after the call is the answer: what counts is that the measurement runs now,
            // not that this call began it. The stop below is judged the same way.
            return app.measurement_running;
        case AiActionKind::StopMeasurement:
            stop_measurement(app);
            return !app.measurement_running;
    }
    return false;
}

}  // namespace

OutcomeReport run_file_request(AnalyzerApp& app, const CommandOutcome& outcome) {
    // A jump returns a default report. Its one failure, no monitor to be had, is told through
    // navigation_notice and not through the console.
    if (const auto* go = std::get_if<outcome::LogGo>(&outcome)) {
        jump_to_time(app, *go);
        return {};
    }
    const auto* file = std::get_if<outcome::FileRequested>(&outcome);
    const auto* action = std::get_if<outcome::ActionRequested>(&outcome);
    if (!file && !action) return {};
    // The console keeps every line of the call, so what it said can be read back.
    const std::uint64_t bound = std::exchange(app.console_max_lines, std::numeric_limits<std::uint64_t>::max());
    // This index stays valid only because the raised maximum keeps older lines from being trimmed
    // during the call. With 200 lines before and 203 after, entries 200 to 202 belong to this
    // request.
    const std::size_t before = app.console_lines.size();
    OutcomeReport report;
    report.carried_out = file ? apply_file_request(app, *file) : apply_action(app, *action);
    for (std::size_t i = before; i < app.console_lines.size(); ++i) {
        const ConsoleEntry& line = app.console_lines[i];
        if (line.level != ConsoleLevel::Warning && line.level != ConsoleLevel::Error) continue;
        report.lines += (report.lines.empty() ? "" : "\n") + line.text;
    }
    // The user's maximum comes back, and the list is trimmed only now that the new lines have been
    // read.
    app.console_max_lines = bound;
    apply_console_bound(app.console_lines, app.seen_console_lines, bound);
    return report;
}

namespace {

CommandContext window_command_context(AnalyzerApp& app) {
    const FrameStore& store = app.measurement->store();
    return CommandContext{store.frame_list,          app.buses.databases(),    app.log_loading.signal_stats, plotted_signals(app.signal_graphs),
                          store.seen_messages,       count_frames(store),      app.measurement_running};
}

ProjectFacts window_project_facts(const AnalyzerApp& app) {
    ProjectFacts facts;
    if (app.project_path) facts.project_path = app.project_path->string();
    // Counts enabled channels only, so three channels with one switched off give 2.
    for (const HardwareChannelConfig& input : app.hardware_channels) facts.enabled_inputs += input.enabled ? 1 : 0;
    facts.protocol = app.protocol;
    return facts;
}

}  // namespace

CommandWindowLink command_window_link(AnalyzerApp& app, bool redact_frame_data) {
    // The callbacks hold the window record by reference and read it when they are called, so a
    // link must not outlive the record. navigation_notice is the field that jump_to_time writes.
    return CommandWindowLink{[&app] { return window_command_context(app); },
                             [&app] { return window_project_facts(app); },
                             [&app](const CommandOutcome& outcome) { return run_file_request(app, outcome); },
                             app.navigation_notice, redact_frame_data};
}

void load_project_request(AnalyzerApp& app, const std::filesystem::path& path) {
    const CommandContext context = window_command_context(app);
    // The report is dropped here, as its warnings and errors are already on the console.
    run_file_request(app, execute_local_command(context, cmd::ProjectLoad{path.string()}));
}

std::string run_direct_commands(AnalyzerApp& app, std::string_view text) {
    WindowCommandHost host(command_window_link(app));
    // The host as first argument selects the command layer's overload, so this is not a call to
    // itself.
    return run_direct_commands(host, text);
}

void run_graph_local_command(AnalyzerApp& app) {
    // Taken out of the slot before the run, so the command runs once and not again in the next
    // frame.
    const std::optional<std::string> command = std::exchange(app.signal_graphs.local_command, std::nullopt);
    if (!command) return;
    WindowCommandHost host(command_window_link(app));
    run_silent_commands(host, *command);
}

}  // namespace narvo
