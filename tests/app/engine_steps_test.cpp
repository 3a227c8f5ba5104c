// The one list of engine steps and its two walkers: the window lets the App
// Builder take its turn before the capture drain and the Log Stream take the
// TX worker's reports the scripts left; the App Package runner drains the
// capture before the App Builder's turn and has no calibration or Log Stream.

#include "app/engine_steps.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace narvo {
namespace {

std::vector<std::string> walked(EngineWalker walker) {
    std::vector<std::string> names;
    for (const EngineStepId id : engine_step_order(walker)) {
        names.emplace_back(engine_steps()[static_cast<std::size_t>(id)].name);
    }
    return names;
}

TEST(EngineSteps, EachWalkerTakesTheListInItsOwnOrder) {
    EXPECT_EQ(walked(EngineWalker::Window),
              (std::vector<std::string>{"Transmit", "Scripts", "Calibration", "App Builder", "Live intake", "Log Stream"}));
    EXPECT_EQ(walked(EngineWalker::PackageRunner), (std::vector<std::string>{"Transmit", "Scripts", "Live intake", "App Builder"}));
}

TEST(EngineSteps, EveryStepHasItsFunctionAndTheWindowTakesEachOnce) {
    std::set<EngineStepId> taken;
    for (const EngineStepId id : engine_step_order(EngineWalker::Window)) EXPECT_TRUE(taken.insert(id).second);
    EXPECT_EQ(taken.size(), engine_steps().size());
    for (const EngineStep& step : engine_steps()) EXPECT_NE(step.run, nullptr) << step.name;
}

}  // namespace
}  // namespace narvo
