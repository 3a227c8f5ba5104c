// The frame loop's wake decision: new data asks for at most one frame a
// display interval, however often it is asked; other repaints keep their time.
#include "app/repaint_schedule.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

using namespace std::chrono_literals;
using ScheduleClock = RepaintSchedule::Clock;

TEST(RepaintSchedule, NewDataWithinOneDisplayIntervalAsksForOneFrameAtItsEnd) {
    RepaintSchedule schedule(20ms);
    const ScheduleClock::time_point frame = ScheduleClock::now();
    schedule.frame_began(frame);
    for (int sample = 0; sample < 50; ++sample) schedule.request_for_new_data(frame + sample * 300us);
    EXPECT_EQ(schedule.take_deadline(), frame + 20ms);
    EXPECT_EQ(schedule.take_deadline(), std::nullopt) << "one frame, taken once";

    // The next frame began on time: the data it finds waits for the interval after it.
    schedule.frame_began(frame + 20ms);
    schedule.request_for_new_data(frame + 21ms);
    EXPECT_EQ(schedule.take_deadline(), frame + 40ms);
}

TEST(RepaintSchedule, DataAfterAQuietIntervalAndOtherRepaintsAreNotHeldBack) {
    struct Case {
        const char* what;
        ScheduleClock::duration data_at;                   // after the frame began
        std::optional<ScheduleClock::duration> other_at;  // another step's repaint
        ScheduleClock::duration expected;
    };
    const Case cases[] = {
        {"data after the interval passed is drawn at once", 35ms, std::nullopt, 35ms},
        {"an earlier repaint wins over paced data", 2ms, 5ms, 5ms},
        {"a later repaint leaves paced data its time", 2ms, 80ms, 20ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepaintSchedule schedule(20ms);
        const ScheduleClock::time_point frame = ScheduleClock::now();
        schedule.frame_began(frame);
        if (c.other_at) schedule.request_at(frame + *c.other_at);
        schedule.request_for_new_data(frame + c.data_at);
        EXPECT_EQ(schedule.take_deadline(), frame + c.expected);
    }
}

TEST(RepaintSchedule, TheDisplayIntervalFollowsItsRefreshRate) {
    EXPECT_EQ(RepaintSchedule::display_interval_of(0), RepaintSchedule::kDefaultDisplayInterval);
    const auto at_144 = std::chrono::duration<double, std::micro>(RepaintSchedule::display_interval_of(144)).count();
    EXPECT_NEAR(at_144, 6944.4, 1.0);
}

}  // namespace
}  // namespace narvo
