#include "app/steps/frame_steps.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "app/ai.hpp"
#include "app/analyzer_app.hpp"
#include "app/command.hpp"
#include "app/file_export.hpp"
#include "app/gui_app_consent.hpp"
#include "app/log_loading.hpp"
#include "app/popup_dismissal.hpp"
#include "app/signal_graph.hpp"
#include "app/steps/app_builder.hpp"
#include "app/steps/calibration.hpp"
#include "app/steps/log_stream.hpp"
#include "app/steps/measurement.hpp"
#include "app/steps/script.hpp"
#include "app/steps/transmit.hpp"
#include "app/window/icon.hpp"
#include "app/window_port.hpp"
#include "app/window_steps.hpp"
#include "app_builder/runtime.hpp"
#include "app_builder/values.hpp"
#include "loading/progress.hpp"
#include "ui/top_panel/updater.hpp"
#include "views/log_monitor/disk_log.hpp"

namespace narvo {

namespace {

using enum FrameStepId;
using enum FramePhase;

// A finished progress status goes after its linger time, before the frame that would draw it.
void status_expiry_step(AnalyzerApp& app, WindowPort& /*window*/) { expire_status(app.progress, std::chrono::steady_clock::now()); }

void popup_dismissal_step(AnalyzerApp& app, WindowPort& /*window*/) { dismiss_popups_step(app.top); }

// A Signal Graph open in no workspace or floating window plots nothing.
void open_graph_lists_step(AnalyzerApp& app, WindowPort& /*window*/) { keep_open_graph_lists(app); }

// The Signal Graph's hand-back ("@log.go=" and the like), run silently.
void graph_command_step(AnalyzerApp& app, WindowPort& /*window*/) { run_graph_local_command(app); }

// The runner's panel shows the values of the frames drained this frame.
void widget_values_step(AnalyzerApp& app, WindowPort& /*window*/) {
    refresh_gui_widget_values(app.gui_app_driver.latest_frames, app.buses.databases(), app.gui_app.widgets);
}

// What the runner's panel asked for this frame (the window's App Builder tab asks through its step of the next frame).
void panel_requests_step(AnalyzerApp& app, WindowPort& /*window*/) {
    process_gui_app_requests(app.gui_app, app.gui_app_driver, *app.gui_app_host());
}

// The update check's answers; a frame soon after one, for the panel's next state.
void update_check_step(AnalyzerApp& app, WindowPort& window) {
    if (poll_update_events(app.top, app.console_sink())) window.request_repaint_after(std::chrono::milliseconds(80));
}

void calibration_action_step(AnalyzerApp& app, WindowPort& /*window*/) { apply_calibration_action(app); }

// The answers given in the dialogs this frame.
void dialog_answers_step(AnalyzerApp& app, WindowPort& /*window*/) { app.dialogs.deliver(app); }

// The Log Monitor's stretch of a recorded session, read from disk when it moves.
void disk_log_windows_step(AnalyzerApp& app, WindowPort& window) {
    switch (run_disk_log_windows(app.disk_log_context())) {
        case DiskWindowRedraw::Now: window.request_repaint(); break;
        case DiskWindowRedraw::Soon: window.request_repaint_after(std::chrono::milliseconds(16)); break;
        case DiskWindowRedraw::None: break;
    }
}

// A frame for the moment a finished progress status goes.
void progress_linger_step(AnalyzerApp& app, WindowPort& window) {
    if (!app.progress || !app.progress->finished_at) return;
    const auto now = std::chrono::steady_clock::now();
    window.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(
        *app.progress->finished_at + kFinishedProgressLinger - now + std::chrono::milliseconds(1)));
}

constexpr bool kRunnerOnly = true;

constexpr std::array<FrameStep, 27> kFrameSteps = {{
    {StatusExpiry, "Status expiry", KeepWindow, &status_expiry_step},
    {PopupDismissal, "Popup dismissal", KeepWindow, &popup_dismissal_step},
    {CloseRequest, "Close request", KeepWindow, &handle_close_request},
    {WindowIcon, "Window icon", KeepWindow, &apply_window_icon},
    {WindowTitle, "Window title", KeepWindow, &sync_window_title},
    {WindowGeometry, "Window geometry", KeepWindow, &sync_window_geometry},
    {OpenGraphLists, "Open graphs' lists", KeepWindow, &open_graph_lists_step},
    {UpdateCheck, "Update check", BeforeFrame, &update_check_step},
    {Ai, "AI", BeforeFrame, &run_ai_step},
    {Transmit, "Transmit", Engines, &transmit_step},
    {Scripts, "Scripts", Engines, &script_step},
    {Calibration, "Calibration", Engines, &calibration_step},
    {AppBuilder, "App Builder", Engines, &app_builder_step},
    {LiveIntake, "Live intake", Engines, &run_live_intake},
    {AppBuilderWidgetValues, "App Builder widget values", Engines, &widget_values_step, kRunnerOnly},
    {LogStream, "Log Stream", Engines, &log_stream_step},
    {LogLoader, "Log loading", Engines, &apply_log_loader_messages},
    {SignalStats, "Signal statistics", Engines, &run_signal_stats_step},
    {FileExport, "File export", Engines, &poll_file_export},
    {GraphCommand, "Signal Graph command", AfterDrawing, &graph_command_step},
    {AppBuilderPanelRequests, "App Builder panel requests", AfterDrawing, &panel_requests_step, kRunnerOnly},
    {CalibrationAction, "Calibration action", AfterDrawing, &calibration_action_step},
    {HardwareConsent, "App Builder hardware consent", AfterDrawing, &ask_gui_app_hardware_consent},
    {DialogAnswers, "Dialog answers", AfterDrawing, &dialog_answers_step},
    {DiskLogWindows, "Log Monitor disk windows", AfterDrawing, &disk_log_windows_step},
    {GraphRanges, "Signal Graph range loads", AfterDrawing, &run_graph_range_loads},
    {ProgressLinger, "Progress linger", AfterDrawing, &progress_linger_step},
}};

constexpr bool in_id_order() {
    for (std::size_t i = 0; i < kFrameSteps.size(); ++i) {
        if (static_cast<std::size_t>(kFrameSteps[i].id) != i) return false;
    }
    return true;
}
static_assert(in_id_order(), "the list holds each step at its id");

// The window takes every step but the runner's own, in the order of the ids:
// the window is kept (the progress status's expiry, the popups, the close
// request, icon, title and geometry, and only open graphs' lists plotted); the transmit step hands the TX worker's
// reports to the scripts' and the Log Stream's own queues, which their steps
// take in the same frame; the App Builder's timers and requests take their
// turn before the capture drain; the workers' messages follow the engines.
// After the drawing: the Signal Graph's hand-back, the Calibration tab's
// action, the App Builder's actions waiting for consent, then the answers
// given in the dialogs, the disk reads and the progress's last frame.
constexpr std::size_t kWindowStepCount =
    static_cast<std::size_t>(std::ranges::count(kFrameSteps, false, &FrameStep::runner_only));
constexpr std::array<FrameStepId, kWindowStepCount> kWindowOrder = [] {
    std::array<FrameStepId, kWindowStepCount> order{};
    std::size_t taken = 0;
    for (const FrameStep& step : kFrameSteps) {
        if (!step.runner_only) order[taken++] = step.id;
    }
    return order;
}();
// The App Package runner keeps its window's icon alone, drains the capture
// before the App Builder's timers and requests and shows the widgets' values
// of the frames just drained; after its drawing, the requests its panel
// raised, the actions waiting for consent, then the dialogs' answers.
constexpr std::array kPackageRunnerOrder = {WindowIcon, Transmit,        Scripts,         LiveIntake,   AppBuilder,
                                            AppBuilderWidgetValues, AppBuilderPanelRequests, HardwareConsent, DialogAnswers};

template <std::size_t N>
constexpr bool phases_follow_one_another(const std::array<FrameStepId, N>& order) {
    for (std::size_t i = 1; i < N; ++i) {
        if (kFrameSteps[static_cast<std::size_t>(order[i - 1])].phase > kFrameSteps[static_cast<std::size_t>(order[i])].phase) {
            return false;
        }
    }
    return true;
}
static_assert(phases_follow_one_another(kWindowOrder) && phases_follow_one_another(kPackageRunnerOrder),
              "a walker takes the phases one after another");

constexpr bool runner_takes_its_own_steps() {
    for (const FrameStep& step : kFrameSteps) {
        if (step.runner_only && std::ranges::find(kPackageRunnerOrder, step.id) == kPackageRunnerOrder.end()) return false;
    }
    return true;
}
static_assert(runner_takes_its_own_steps(), "a step the window leaves out is the runner's");

}  // namespace

std::span<const FrameStep> frame_steps() { return kFrameSteps; }

std::span<const FrameStepId> frame_step_order(FrameWalker walker) {
    switch (walker) {
        case FrameWalker::Window: return kWindowOrder;
        case FrameWalker::PackageRunner: return kPackageRunnerOrder;
    }
    return {};
}

void walk_frame_steps(FrameWalker walker, FramePhase phase, AnalyzerApp& app, WindowPort& window) {
    for (const FrameStepId id : frame_step_order(walker)) {
        const FrameStep& step = kFrameSteps[static_cast<std::size_t>(id)];
        if (step.phase == phase) step.run(app, window);
    }
}

}  // namespace narvo
