#pragma once

// The engines' steps of a GUI frame: one list names every step (each defined
// in its app/<engine>.cpp with the one call shape below), and the two
// walkers of it each take the steps in their own order, skipping those they
// have no use for: the window lets the App Builder take its turn before the
// capture drain, the App Package runner drains the capture first and has no
// calibration or Log Stream.

#include <cstdint>
#include <span>
#include <string_view>

namespace narvo {

class AnalyzerApp;
class WindowPort;

enum class EngineStepId : std::uint8_t { Transmit, Scripts, Calibration, AppBuilder, LiveIntake, LogStream };

struct EngineStep {
    EngineStepId id;
    std::string_view name;
    void (*run)(AnalyzerApp& app, WindowPort& window);
};

enum class EngineWalker { Window, PackageRunner };

// Every engine step, in the order of their ids.
std::span<const EngineStep> engine_steps();
// The steps the walker takes each frame, in its order.
std::span<const EngineStepId> engine_step_order(EngineWalker walker);
// Runs the walker's steps in its order.
void walk_engine_steps(EngineWalker walker, AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
