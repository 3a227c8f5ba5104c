#include "views/signal_graph/lanes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace narvo {
namespace {

// The lanes share the height above the time axis strip, never less than 24
// points each; the last lane's band takes the strip, and the time axis strip
// runs from the last frame's bottom to the area's; the frames stand right of
// the axis column, at least the minimum plot width (less an 8-point margin)
// wide.
TEST(StackedLanes, TheLanesShareTheAreaAboveTheTimeAxis) {
    struct Case {
        const char* name;
        plot::Rect area;
        std::size_t count;
        float lane_height;
        float frames_x0;
        float frames_x1;
    };
    // Default metrics: the axis column is 0.22 of the area's width held between 75 and 86 points, the plots at least 240 wide.
    const Case cases[] = {
        {"three lanes", {308.0F, 38.0F, 1200.0F, 800.0F}, 3, (762.0F - 38.0F) / 3.0F, 308.0F + 86.0F, 1192.0F},
        {"one lane", {308.0F, 38.0F, 1200.0F, 800.0F}, 1, 724.0F, 308.0F + 86.0F, 1192.0F},
        {"more lanes than fit", {308.0F, 38.0F, 1200.0F, 800.0F}, 40, 24.0F, 308.0F + 86.0F, 1192.0F},
        {"just fitting", {0.0F, 0.0F, 400.0F, 38.0F + 24.0F * 5.0F}, 5, 24.0F, 86.0F, 392.0F},
        {"narrow", {0.0F, 10.0F, 200.0F, 310.0F}, 2, (300.0F - 38.0F) / 2.0F, 75.0F, 75.0F + 240.0F - 8.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaneLayout layout = lay_out_lanes(c.area, c.count, 38.0F, GraphUiMetrics{});
        EXPECT_FLOAT_EQ(layout.lane_height, c.lane_height);
        EXPECT_FLOAT_EQ(layout.frames_x0, c.frames_x0);
        EXPECT_FLOAT_EQ(layout.frames_x1, c.frames_x1);
        for (std::size_t i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            const Lane lane = lane_at(layout, i);
            const float top = c.area.y0 + c.lane_height * static_cast<float>(i);
            const bool last = i + 1 == c.count;
            EXPECT_EQ(lane.last, last);
            EXPECT_FLOAT_EQ(lane.band.x0, c.area.x0);
            EXPECT_FLOAT_EQ(lane.band.x1, c.area.x1);
            EXPECT_FLOAT_EQ(lane.band.y0, top);
            EXPECT_FLOAT_EQ(lane.band.y1, top + c.lane_height + (last ? 38.0F : 0.0F));
            EXPECT_FLOAT_EQ(lane.frame.x0, c.frames_x0);
            EXPECT_FLOAT_EQ(lane.frame.x1, c.frames_x1);
            EXPECT_FLOAT_EQ(lane.frame.y0, top + 4.0F);
            EXPECT_FLOAT_EQ(lane.frame.y1, top + c.lane_height);
            EXPECT_FLOAT_EQ(lane.axis_column.x0, c.area.x0);
            EXPECT_FLOAT_EQ(lane.axis_column.x1, c.frames_x0);
            EXPECT_FLOAT_EQ(lane.axis_column.y0, top);
            EXPECT_FLOAT_EQ(lane.axis_column.y1, top + c.lane_height);
        }
        const float lanes_bottom = c.area.y0 + c.lane_height * static_cast<float>(c.count);
        const plot::Rect frames = lane_frames(layout);
        EXPECT_FLOAT_EQ(frames.x0, c.frames_x0);
        EXPECT_FLOAT_EQ(frames.x1, c.frames_x1);
        EXPECT_FLOAT_EQ(frames.y0, c.area.y0);
        EXPECT_FLOAT_EQ(frames.y1, lanes_bottom);
        const plot::Rect strip = lanes_time_strip(layout);
        EXPECT_FLOAT_EQ(strip.x0, c.frames_x0);
        EXPECT_FLOAT_EQ(strip.x1, c.frames_x1);
        EXPECT_FLOAT_EQ(strip.y0, lanes_bottom);
        EXPECT_FLOAT_EQ(strip.y1, c.area.y1);
    }
}

// A lane shows the range the user zoomed or panned it to, else its signal's
// whole value range, else the extremes of its whole drawing buffer (inside
// the time window or not), with 6 % of the span as room each side (a flat
// range max(|v|, 1) x 5 %), else 0..1.
TEST(StackedLanes, ALaneKeepsItsZoomedRangeElseFitsItsWholeValueRange) {
    const SignalKey speed{1, 256, "Speed"};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const GraphPoints drawn{{0.0, 5.0}, {0.5, 1.0}, {0.75, 3.0}, {2.0, 50.0}};
    const GraphPoints not_numbers{{0.5, nan}};
    using Range = std::optional<std::pair<double, double>>;
    struct Case {
        const char* name;
        LaneRanges kept;
        Range value_range;
        const GraphPoints* drawing;
        plot::Range expected;
    };
    const Case cases[] = {
        {"kept", {{speed, {-2.0, 7.0}}}, Range{{10.0, 20.0}}, &drawn, {-2.0, 7.0}},
        {"another lane's kept", {{SignalKey{1, 256, "Temp"}, {-2.0, 7.0}}}, Range{{10.0, 20.0}}, &drawn, {9.4, 20.6}},
        {"kept without points", {{speed, {-2.0, 7.0}}}, std::nullopt, nullptr, {-2.0, 7.0}},
        {"value range, not the points drawn", {}, Range{{10.0, 20.0}}, &drawn, {9.4, 20.6}},
        {"flat value range", {}, Range{{7.0, 7.0}}, &drawn, {6.65, 7.35}},
        {"flat at zero", {}, Range{{0.0, 0.0}}, nullptr, {-0.05, 0.05}},
        {"value range with an infinite end", {}, Range{{0.0, inf}}, &drawn, {0.0, 1.0}},
        {"the whole drawing buffer", {}, std::nullopt, &drawn, {1.0 - 2.94, 50.0 + 2.94}},
        {"no points drawn", {}, std::nullopt, nullptr, {0.0, 1.0}},
        {"no finite values", {}, std::nullopt, &not_numbers, {0.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlottedSignal signal;
        signal.key = speed;
        signal.value_range = c.value_range;
        signal.drawing = c.drawing;
        const plot::Range range = lane_value_range(c.kept, signal);
        EXPECT_NEAR(range.first, c.expected.first, 1e-12);
        EXPECT_NEAR(range.second, c.expected.second, 1e-12);
    }
}

}  // namespace
}  // namespace narvo
