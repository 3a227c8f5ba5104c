#pragma once

// The steps of a GUI frame: one list names every step, each with the one call
// shape below and the phase of the frame it belongs to (the engines' own steps
// are defined in app/steps/<engine>.cpp). Each walker takes the list in its
// own order, skipping the steps it has no use for, and runs one phase at a
// time: the window lets the App Builder take its turn before the capture
// drain; the App Package runner drains the capture first and has no
// calibration, Log Stream, log loading or export.

#include <cstdint>
#include <span>
#include <string_view>

namespace narvo {

class AnalyzerApp;
class WindowPort;

enum class EngineStepId : std::uint8_t {
    UpdateCheck,
    Ai,
    Transmit,
    Scripts,
    Calibration,
    AppBuilder,
    LiveIntake,
    LogStream,
    LogLoader,
    SignalStats,
    FileExport,
    CalibrationAction,
    HardwareConsent,
    DialogAnswers,
    DiskLogWindows,
    GraphRanges,
    ProgressLinger,
};

// Where in a frame a step runs: before the window's frame begins, between
// its beginning and the drawing (the engines), or once everything is drawn.
enum class FramePhase : std::uint8_t { BeforeFrame, Engines, AfterDrawing };

struct EngineStep {
    EngineStepId id;
    std::string_view name;
    FramePhase phase;
    void (*run)(AnalyzerApp& app, WindowPort& window);
};

enum class EngineWalker { Window, PackageRunner };

// Every step, in the order of their ids.
std::span<const EngineStep> engine_steps();
// The steps the walker takes each frame, in its order: the phases follow one another.
std::span<const EngineStepId> engine_step_order(EngineWalker walker);
// Runs the walker's steps of one phase in its order.
void walk_engine_steps(EngineWalker walker, FramePhase phase, AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
