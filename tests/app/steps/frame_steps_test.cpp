// The one list of frame steps and its two walkers: each walker takes the
// phases one after another in its own order. The window keeps itself first,
// lets the App Builder take its turn before the capture drain and the Log
// Stream take the TX worker's reports the scripts left; the App Package runner
// keeps only its icon, drains the capture before the App Builder's turn, has
// no calibration or Log Stream and alone refreshes its panel's widget values
// and takes its panel's requests after the drawing.

#include "app/steps/frame_steps.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace narvo {
namespace {

// The walker's steps of one phase, by name, in its order.
std::vector<std::string> walked(FrameWalker walker, FramePhase phase) {
    std::vector<std::string> names;
    for (const FrameStepId id : frame_step_order(walker)) {
        const FrameStep& step = frame_steps()[static_cast<std::size_t>(id)];
        if (step.phase == phase) names.emplace_back(step.name);
    }
    return names;
}

TEST(FrameSteps, EachWalkerTakesTheListInItsOwnOrderPhaseByPhase) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(walked(FrameWalker::Window, FramePhase::KeepWindow),
              (Names{"Status expiry", "Popup dismissal", "Close request", "Window icon", "Window title", "Window geometry",
                     "Open graphs' lists"}));
    EXPECT_EQ(walked(FrameWalker::Window, FramePhase::BeforeFrame), (Names{"Update check", "AI"}));
    EXPECT_EQ(walked(FrameWalker::Window, FramePhase::Engines),
              (Names{"Transmit", "Scripts", "Calibration", "App Builder", "Live intake", "Log Stream", "Log loading",
                     "Signal statistics", "File export"}));
    EXPECT_EQ(walked(FrameWalker::Window, FramePhase::AfterDrawing),
              (Names{"Signal Graph command", "Calibration action", "App Builder hardware consent", "Dialog answers",
                     "Log Monitor disk windows", "Signal Graph range loads", "Progress linger"}));

    EXPECT_EQ(walked(FrameWalker::PackageRunner, FramePhase::KeepWindow), Names{"Window icon"});
    EXPECT_EQ(walked(FrameWalker::PackageRunner, FramePhase::BeforeFrame), Names{});
    EXPECT_EQ(walked(FrameWalker::PackageRunner, FramePhase::Engines),
              (Names{"Transmit", "Scripts", "Live intake", "App Builder", "App Builder widget values"}));
    EXPECT_EQ(walked(FrameWalker::PackageRunner, FramePhase::AfterDrawing),
              (Names{"App Builder panel requests", "App Builder hardware consent", "Dialog answers"}));
}

TEST(FrameSteps, EveryStepHasItsFunctionAndTheWindowTakesEachButTheRunnersOwnOnce) {
    std::set<FrameStepId> taken;
    for (const FrameStepId id : frame_step_order(FrameWalker::Window)) EXPECT_TRUE(taken.insert(id).second);
    for (const FrameStep& step : frame_steps()) {
        EXPECT_NE(step.run, nullptr) << step.name;
        EXPECT_EQ(taken.contains(step.id), !step.runner_only) << step.name;
    }
}

}  // namespace
}  // namespace narvo
