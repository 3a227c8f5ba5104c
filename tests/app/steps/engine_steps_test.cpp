// The one list of frame steps and its two walkers: each walker takes the
// phases one after another in its own order. The window lets the App Builder
// take its turn before the capture drain and the Log Stream take the TX
// worker's reports the scripts left; the App Package runner drains the
// capture before the App Builder's turn and has no calibration or Log Stream.

#include "app/steps/engine_steps.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace narvo {
namespace {

// The walker's steps of one phase, by name, in its order.
std::vector<std::string> walked(EngineWalker walker, FramePhase phase) {
    std::vector<std::string> names;
    for (const EngineStepId id : engine_step_order(walker)) {
        const EngineStep& step = engine_steps()[static_cast<std::size_t>(id)];
        if (step.phase == phase) names.emplace_back(step.name);
    }
    return names;
}

TEST(EngineSteps, EachWalkerTakesTheListInItsOwnOrderPhaseByPhase) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(walked(EngineWalker::Window, FramePhase::BeforeFrame), (Names{"Update check", "AI"}));
    EXPECT_EQ(walked(EngineWalker::Window, FramePhase::Engines),
              (Names{"Transmit", "Scripts", "Calibration", "App Builder", "Live intake", "Log Stream", "Log loading",
                     "Signal statistics", "File export"}));
    EXPECT_EQ(walked(EngineWalker::Window, FramePhase::AfterDrawing),
              (Names{"Calibration action", "App Builder hardware consent", "Dialog answers", "Log Monitor disk windows",
                     "Signal Graph range loads", "Progress linger"}));

    EXPECT_EQ(walked(EngineWalker::PackageRunner, FramePhase::BeforeFrame), Names{});
    EXPECT_EQ(walked(EngineWalker::PackageRunner, FramePhase::Engines), (Names{"Transmit", "Scripts", "Live intake", "App Builder"}));
    EXPECT_EQ(walked(EngineWalker::PackageRunner, FramePhase::AfterDrawing), (Names{"App Builder hardware consent", "Dialog answers"}));
}

TEST(EngineSteps, EveryStepHasItsFunctionAndTheWindowTakesEachOnce) {
    std::set<EngineStepId> taken;
    for (const EngineStepId id : engine_step_order(EngineWalker::Window)) EXPECT_TRUE(taken.insert(id).second);
    EXPECT_EQ(taken.size(), engine_steps().size());
    for (const EngineStep& step : engine_steps()) EXPECT_NE(step.run, nullptr) << step.name;
}

}  // namespace
}  // namespace narvo
