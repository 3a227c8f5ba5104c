#include "app/engine_steps.hpp"

#include <array>

#include "app/app_builder.hpp"
#include "app/calibration.hpp"
#include "app/log_stream.hpp"
#include "app/measurement.hpp"
#include "app/script.hpp"
#include "app/transmit.hpp"

namespace narvo {

namespace {

using enum EngineStepId;

constexpr std::array<EngineStep, 6> kEngineSteps = {{
    {Transmit, "Transmit", &transmit_step},
    {Scripts, "Scripts", &script_step},
    {Calibration, "Calibration", &calibration_step},
    {AppBuilder, "App Builder", &app_builder_step},
    {LiveIntake, "Live intake", &run_live_intake},
    {LogStream, "Log Stream", &log_stream_step},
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
// Builder's timers and requests take their turn before the capture drain.
constexpr std::array kWindowOrder = {Transmit, Scripts, Calibration, AppBuilder, LiveIntake, LogStream};
// The App Package runner drains the capture before the App Builder's timers and requests.
constexpr std::array kPackageRunnerOrder = {Transmit, Scripts, LiveIntake, AppBuilder};

}  // namespace

std::span<const EngineStep> engine_steps() { return kEngineSteps; }

std::span<const EngineStepId> engine_step_order(EngineWalker walker) {
    switch (walker) {
        case EngineWalker::Window: return kWindowOrder;
        case EngineWalker::PackageRunner: return kPackageRunnerOrder;
    }
    return {};
}

void walk_engine_steps(EngineWalker walker, AnalyzerApp& app, WindowPort& window) {
    for (const EngineStepId id : engine_step_order(walker)) kEngineSteps[static_cast<std::size_t>(id)].run(app, window);
}

}  // namespace narvo
