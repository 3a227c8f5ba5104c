#include "app/steps/measurement.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "ai/turn.hpp"
#include "app/analyzer_app.hpp"
#include "app/steps/calibration.hpp"
#include "app/console.hpp"
#include "app/log_loading.hpp"
#include "app/window_port.hpp"
#include "measure/live_tap.hpp"
#include "measure/temporary_log.hpp"
#include "project/settings.hpp"
#include "session/recovery.hpp"
#include "transmit/window_link.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

namespace {

void show_messages(MeasurementEngine& measurement, const ConsoleSink& console) {
    for (auto& message : measurement.take_messages()) console.push(message.level, message.text);
}

// The window's taps on the live road, in their order. The XCP sessions go
// first: no command reply reaches a script or an App Builder block.
std::vector<std::unique_ptr<LiveTap>> window_live_taps(AnalyzerApp& app) {
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(xcp_live_tap(app.xcp.runtimes));
    taps.push_back(script_live_tap([&app]() -> ScriptEngine& { return app.scripts; }, [&app] { return app.script_host(); }));
    taps.push_back(gui_app_live_tap([&app]() -> GuiAppWorkspaceState& { return app.gui_app; }, app.gui_app_driver,
                                    [&app] { return app.gui_app_host(); }));
    taps.push_back(transmit_live_tap([&app] { return app.transmit_context(); }));
    return taps;
}

// What the start-up recovery needs of the window record.
class WindowStartupLogHost final : public StartupLogHost {
public:
    explicit WindowStartupLogHost(AnalyzerApp& app) : app_(app) {}
    void push_console_line(ConsoleLevel level, std::string text) override { narvo::push_console_line(app_, level, text); }
    bool restore_last_temporary_log() override { return load_app_settings().restore_last_temporary_log; }
    void open_session(const std::filesystem::path& session_folder, std::optional<std::string> startup_notice) override {
        app_.temporary_log_path = session_folder;
        if (startup_notice) app_.recovery_notice = std::move(startup_notice);
        // The project's logs may still be loading: the temporary log follows them and is shown.
        start_log_load_in_turn(app_, session_folder);
    }

private:
    AnalyzerApp& app_;
};

}  // namespace

void start_measurement(AnalyzerApp& app) {
    if (app.measurement->is_measuring()) return;
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "start measurement",
                                      file_operation_display_text(*app.active_file_operation)));
        return;
    }
    reset_system_variable_store(app.scripts.workspace);
    app.measurement->use_databases(app.buses.databases());
    app.measurement->set_live_taps(window_live_taps(app));
    app.measurement_running = app.measurement->start_measurement(app.hardware_channels, app.log_storage_settings);
    if (app.measurement_running) {
        stop_ai_turn_for_measurement(app.ai);
        close_loaded_log_for_measurement(app);
        // The graphs follow the new run: a time or range picked in the frames
        // that are gone no longer holds their time axis (a zoom or pan during
        // the run stops the following again).
        app.signal_graphs.follow = true;
        app.temporary_log_path.reset();
        app.signal_graphs.series.pushed_samples().clear();
        open_xcp_traffic_at_measurement_start(app);
        activate_log_streams(app.log_stream, app.log_stream_link());
        for (const auto& input : app.hardware_channels) {
            if (input.enabled) {
                app.protocol = input.protocol;
                break;
            }
        }
    }
    show_messages(*app.measurement, app.console_sink());
}

void stop_measurement(AnalyzerApp& app) {
    if (app.measurement_running) {
        // The waiting frames reach the scripts, then their stop blocks run and
        // send while the TX worker still runs; the taps take them as the stop's.
        (void)app.measurement->poll_before_stop();
        stop_scripts_for_measurement_end(app.scripts, *app.script_host());
        // Streams are prepared again while the TX worker can still be told to stop them.
        rearm_log_streams(app.log_stream, app.log_stream_link());
    }
    stop_measurement_and_settle_daq(app, [&] { app.measurement->stop_measurement(); });
    app.measurement_running = false;
    // The finished recording is the window's log: its folder is the current
    // log and the only loaded one (a project save leaves it out), so a close
    // while it is on show lets the next start show it again.
    if (const auto& finished = app.measurement->finished_session()) {
        app.log_loading.loaded_log_paths = {finished->path};
        app.log_loading.selected_log_paths.clear();
        app.log_loading.primary_log_path = finished->path;
    }
    end_script_measurement(app.scripts.workspace);
    show_messages(*app.measurement, app.console_sink());
    app.measurement->finish_intake();
}

void run_live_intake(AnalyzerApp& app, WindowPort& window) {
    const bool measuring = app.measurement->is_measuring();
    const LiveIntakeStep step = app.measurement->poll();
    show_messages(*app.measurement, app.console_sink());
    app.measurement->finish_intake();
    if (!measuring) return;
    if (const std::uint64_t failed = app.measurement->failed_log_batches(); failed > 0) {
        app.set_status_text(fmt::format("Temporary log: {} batch(es) not written", failed));
    }
    if (step.released > 0) window.request_repaint();
    window.request_repaint_after(std::chrono::milliseconds(16));
}

void recover_log_session_at_startup(AnalyzerApp& app) {
    WindowStartupLogHost host(app);
    recover_interrupted_session(host, app.log_storage_settings);
}

void keep_interrupted_log_at_startup(AnalyzerApp& app) {
    if (!app.log_storage_settings.auto_recover) return;
    std::vector<MeasurementMessage> messages;
    const auto kept = keep_interrupted_session(app.log_storage_settings, messages);
    for (auto& message : messages) push_console_line(app, message.level, std::move(message.text));
    if (!kept) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", kept.error()));
        return;
    }
    if (!*kept || (*kept)->frames == 0) return;
    app.recovery_notice = fmt::format("Recovered {} frames from an interrupted logging session; they are kept in {}",
                                      (*kept)->frames, (*kept)->folder.string());
}

}  // namespace narvo
