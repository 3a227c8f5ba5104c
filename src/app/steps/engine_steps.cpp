#include "app/steps/engine_steps.hpp"

#include <array>
#include <chrono>

#include "app/ai.hpp"
#include "app/analyzer_app.hpp"
#include "app/file_export.hpp"
#include "app/gui_app_consent.hpp"
#include "app/log_loading.hpp"
#include "app/signal_graph.hpp"
#include "app/steps/app_builder.hpp"
#include "app/steps/calibration.hpp"
#include "app/steps/log_stream.hpp"
#include "app/steps/measurement.hpp"
#include "app/steps/script.hpp"
#include "app/steps/transmit.hpp"
#include "app/window_port.hpp"
#include "ui/top_panel/updater.hpp"
#include "views/log_monitor/disk_log.hpp"

namespace narvo {

namespace {

using enum EngineStepId;
using enum FramePhase;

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

constexpr std::array<EngineStep, 17> kEngineSteps = {{
    {UpdateCheck, "Update check", BeforeFrame, &update_check_step},
    {Ai, "AI", BeforeFrame, &run_ai_step},
    {Transmit, "Transmit", Engines, &transmit_step},
    {Scripts, "Scripts", Engines, &script_step},
    {Calibration, "Calibration", Engines, &calibration_step},
    {AppBuilder, "App Builder", Engines, &app_builder_step},
    {LiveIntake, "Live intake", Engines, &run_live_intake},
    {LogStream, "Log Stream", Engines, &log_stream_step},
    {LogLoader, "Log loading", Engines, &apply_log_loader_messages},
    {SignalStats, "Signal statistics", Engines, &run_signal_stats_step},
    {FileExport, "File export", Engines, &poll_file_export},
    {CalibrationAction, "Calibration action", AfterDrawing, &calibration_action_step},
    {HardwareConsent, "App Builder hardware consent", AfterDrawing, &ask_gui_app_hardware_consent},
    {DialogAnswers, "Dialog answers", AfterDrawing, &dialog_answers_step},
    {DiskLogWindows, "Log Monitor disk windows", AfterDrawing, &disk_log_windows_step},
    {GraphRanges, "Signal Graph range loads", AfterDrawing, &run_graph_range_loads},
    {ProgressLinger, "Progress linger", AfterDrawing, &progress_linger_step},
}};

constexpr bool in_id_order() {
    for (std::size_t i = 0; i < kEngineSteps.size(); ++i) {
        if (static_cast<std::size_t>(kEngineSteps[i].id) != i) return false;
    }
    return true;
}
static_assert(in_id_order(), "the list holds each step at its id");

// The transmit step hands the TX worker's reports to the scripts' and the Log
// Stream's own queues, which their steps take in the same frame; the App
// Builder's timers and requests take their turn before the capture drain; the
// workers' messages follow the engines. After the drawing: the Calibration
// tab's action, the App Builder's actions waiting for consent, then the
// answers given in the dialogs, the disk reads and the progress's last frame.
constexpr std::array kWindowOrder = {UpdateCheck,  Ai,          Transmit,          Scripts,         Calibration,
                                     AppBuilder,   LiveIntake,  LogStream,         LogLoader,       SignalStats,
                                     FileExport,   CalibrationAction, HardwareConsent, DialogAnswers, DiskLogWindows,
                                     GraphRanges,  ProgressLinger};
// The App Package runner drains the capture before the App Builder's timers
// and requests; after its drawing, the actions waiting for consent, then the
// dialogs' answers.
constexpr std::array kPackageRunnerOrder = {Transmit, Scripts, LiveIntake, AppBuilder, HardwareConsent, DialogAnswers};

template <std::size_t N>
constexpr bool phases_follow_one_another(const std::array<EngineStepId, N>& order) {
    for (std::size_t i = 1; i < N; ++i) {
        if (kEngineSteps[static_cast<std::size_t>(order[i - 1])].phase > kEngineSteps[static_cast<std::size_t>(order[i])].phase) {
            return false;
        }
    }
    return true;
}
static_assert(phases_follow_one_another(kWindowOrder) && phases_follow_one_another(kPackageRunnerOrder),
              "a walker takes the phases one after another");

}  // namespace

std::span<const EngineStep> engine_steps() { return kEngineSteps; }

std::span<const EngineStepId> engine_step_order(EngineWalker walker) {
    switch (walker) {
        case EngineWalker::Window: return kWindowOrder;
        case EngineWalker::PackageRunner: return kPackageRunnerOrder;
    }
    return {};
}

void walk_engine_steps(EngineWalker walker, FramePhase phase, AnalyzerApp& app, WindowPort& window) {
    for (const EngineStepId id : engine_step_order(walker)) {
        const EngineStep& step = kEngineSteps[static_cast<std::size_t>(id)];
        if (step.phase == phase) step.run(app, window);
    }
}

}  // namespace narvo
