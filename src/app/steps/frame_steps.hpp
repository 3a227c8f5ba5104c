#pragma once

// The steps of a GUI frame: one list names every step, each with the one call
// shape below and the phase of the frame it belongs to (the engines' own steps
// are defined in app/steps/<engine>.cpp). The window takes the list in the
// order of its ids; the App Package runner in its own order, with the few
// steps it alone takes and without those it has no use for; each runs one
// phase at a time. The window lets the App Builder take its turn before the
// capture drain; the runner drains the capture first and has no calibration,
// Log Stream, log loading or export.

#include <cstdint>
#include <span>
#include <string_view>

namespace narvo {

class AnalyzerApp;
class WindowPort;

enum class FrameStepId : std::uint8_t {
    StatusExpiry,
    PopupDismissal,
    CloseRequest,
    WindowIcon,
    WindowTitle,
    WindowGeometry,
    OpenGraphLists,
    UpdateCheck,
    Ai,
    Transmit,
    Scripts,
    Calibration,
    AppBuilder,
    LiveIntake,
    AppBuilderWidgetValues,
    LogStream,
    LogLoader,
    SignalStats,
    FileExport,
    GraphCommand,
    AppBuilderPanelRequests,
    CalibrationAction,
    HardwareConsent,
    DialogAnswers,
    DiskLogWindows,
    GraphRanges,
    ProgressLinger,
};

// Where in a frame a step runs: keeping the window (before the toolkit's
// frame is drawn into), before the window's frame begins, between its
// beginning and the drawing (the engines), or once everything is drawn.
enum class FramePhase : std::uint8_t { KeepWindow, BeforeFrame, Engines, AfterDrawing };

struct FrameStep {
    FrameStepId id;
    std::string_view name;
    FramePhase phase;
    void (*run)(AnalyzerApp& app, WindowPort& window);
    // The App Package runner's own step, which the window leaves out.
    bool runner_only = false;
};

enum class FrameWalker { Window, PackageRunner };

// Every step, in the order of their ids.
std::span<const FrameStep> frame_steps();
// The steps the walker takes each frame, in its order: the phases follow one another.
std::span<const FrameStepId> frame_step_order(FrameWalker walker);
// Runs the walker's steps of one phase in its order.
void walk_frame_steps(FrameWalker walker, FramePhase phase, AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
