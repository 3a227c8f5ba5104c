/*
 * Checks the text and spacing of plot axes, mostly through tables in which a row holds the inputs
 * and the exact result. The time axis comes first: its spacer writes a unit and a decimal count
 * into a label state and returns the grid steps, and the tick formatter takes such a state. Value
 * and lane ticks follow, then the fitting of labels to a width. Several rows sit right on a limit
 * or just beside it, so a changed comparison shows up here.
 */
#include "plot/axis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace narvo::plot {
namespace {

TEST(TimeAxis, SpacerPicksUnitStepAndDecimals) {
    struct Case {
        double low, high;
        float length;
        TimeAxisUnit unit;
        double step;  // seconds
        unsigned decimals;
    };
    // The rows fit a raw step of 80 x span / (length - 80), with the divisor held at 100 or more,
    // then rounded up to 1, 2 or 5 times a power of ten in the chosen unit. A span of 2.0001 gives
    // 0.20001, which is past 0.2 and so goes to 0.5.
    const Case cases[] = {
        {0.0, 0.5, 880.0F, TimeAxisUnit::Milliseconds, 0.05, 0},   // 80 x 0.5 / 800 = 50 ms
        {0.0, 1.0, 880.0F, TimeAxisUnit::Seconds, 0.1, 2},         // exactly 1 s is seconds
        {0.0, 120.0, 880.0F, TimeAxisUnit::Minutes, 12.0, 2},      // exactly 120 s is minutes: 0.2 min
        {0.0, 7200.0, 880.0F, TimeAxisUnit::Hours, 720.0, 2},      // exactly 7200 s is hours
        {0.0, 10.0, 100.0F, TimeAxisUnit::Seconds, 10.0, 0},       // short axis divides by 100: 8 s -> 10
        {0.0, 10.0, 180.0F, TimeAxisUnit::Seconds, 10.0, 0},
        {0.0, 2.0, 880.0F, TimeAxisUnit::Seconds, 0.2, 2},         // raw 0.2 stays 0.2
        {0.0, 2.0001, 880.0F, TimeAxisUnit::Seconds, 0.5, 2},      // just above becomes 0.5
        {5.0, 5.0, 880.0F, TimeAxisUnit::Milliseconds, 0.001, 1},  // empty span: step 1 in the unit
    };
    for (const Case& c : cases) {
        // A fresh state for each row: its unit and decimals can't be left over from the row
        // before.
        TimeAxisLabelState state;
        const TimeGridSpacing spacing = time_axis_grid_spacer(state, c.length, c.low, c.high);
        EXPECT_EQ(state.unit, c.unit) << c.low << ".." << c.high;
        // The tolerance grows with the step, since the steps run from 0.001 to 720 seconds.
        EXPECT_NEAR(spacing.step, c.step, c.step * 1e-9) << c.low << ".." << c.high;
        EXPECT_NEAR(spacing.half, c.step / 2, c.step * 1e-9);
        EXPECT_NEAR(spacing.tenth, c.step / 10, c.step * 1e-9);
        EXPECT_EQ(state.decimals, c.decimals) << c.low << ".." << c.high;
    }
    // A NaN bound makes the span NaN, which compares false with every limit; the unit expected
    // then is the one for the longest spans.
    TimeAxisLabelState state;
    time_axis_grid_spacer(state, 880.0F, 0.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(state.unit, TimeAxisUnit::Hours);
}

// Tick values come in as seconds and are turned into the state's unit: 0.125 s is 125 ms, 90 s /
// 60 is 1.5 min. The titles change at the same spans as the spacer's units.
TEST(TimeAxis, TickTextsAndTitles) {
    EXPECT_EQ(format_time_tick({TimeAxisUnit::Milliseconds, 0}, 0.125), "125");
    EXPECT_EQ(format_time_tick({TimeAxisUnit::Seconds, 3}, -0.00004), "0.000");  // never -0.000
    EXPECT_EQ(format_time_tick({TimeAxisUnit::Minutes, 1}, 90.0), "1.5");
    EXPECT_EQ(time_axis_title(0.5), "Time [msec]");
    EXPECT_EQ(time_axis_title(1.0), "Time [sec]");
    EXPECT_EQ(time_axis_title(120.0), "Time [min]");
    EXPECT_EQ(time_axis_title(7200.0), "Time [hour]");
}

TEST(TimeAxis, MarksOfThreeSpacingsKeepTheLargestOnSharedPositions) {
    // Multiples of 0.1 from 0 to 1 make 11 marks. Index 5 (0.5) is shared by two spacings and
    // keeps 0.5, the ends are shared by all three and keep 1.0, and index 3 belongs to 0.1 alone.
    const auto marks = grid_marks(0.0, 1.0, {1.0, 0.5, 0.1});
    ASSERT_EQ(marks.size(), 11U);
    EXPECT_EQ(marks[0].spacing, 1.0);
    EXPECT_EQ(marks[5].spacing, 0.5);
    EXPECT_NEAR(marks[5].position, 0.5, 1e-12);
    EXPECT_EQ(marks[3].spacing, 0.1);
    EXPECT_EQ(marks[10].spacing, 1.0);
}

TEST(ValueAxis, TickTexts) {
    struct Case {
        std::optional<std::pair<double, double>> range;
        bool normalized;
        double position, step;
        const char* expected;
    };
    // With normalized set, a position is mapped back into the range and the step is scaled by its
    // span: 0.4995 in -1..1 is -1 + 0.4995 x 2 = -0.001, with a step of 0.2 and so one decimal.
    // The tiny 0.0000005 reads as a bare 0, while -0.004 keeps its decimal.
    const Case cases[] = {
        {std::nullopt, false, 0.0000005, 0.1, "0"},
        {std::nullopt, false, 0.25, 0.05, "0.25"},
        {std::nullopt, false, 12.0, 0.0, "12.00"},                      // no step: two decimals
        {std::pair{10.0, 30.0}, true, 0.5, 0.1, "20"},                  // 0.1 x 20 = 2: no decimals
        {std::pair{5.0, 5.0}, true, 0.5, 0.1, "5.00"},                  // flat range: two decimals
        {std::pair{0.0, 1.0}, true, 0.25, 0.05, "0.25"},
        {std::pair{10.0, 30.0}, false, 0.5, 0.1, "0.5"},                // not normalized: range ignored
        {std::pair{-1.0, 1.0}, true, 0.4995, 0.1, "0.0"},               // -0.001 reads 0.0, never -0.0
        {std::nullopt, false, -0.004, 0.1, "0.0"},                      // never -0.0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_value_tick(c.range, c.normalized, c.position, c.step), c.expected) << c.position;
    }
}

TEST(LaneAxis, TickDecimalsFollowTheLaneSpan) {
    struct Case {
        double span, value;
        const char* expected;
    };
    // At a span of 100 the size of the value sets the decimals: none for 1234.4, one for 12.34,
    // two for 1.234. Small spans ask for more, four at 0.005 up to six at 0.00005. A span of 0
    // falls back to the value's size.
    const Case cases[] = {
        {100.0, 1234.4, "1234"}, {100.0, 12.34, "12.3"}, {100.0, 1.234, "1.23"},
        {0.0, 1.234, "1.23"},    {0.005, 1.23456, "1.2346"}, {0.0005, 1.23456, "1.23456"},
        {0.00005, 1.2345678, "1.234568"}, {100.0, std::nan(""), "NaN"},
        {100.0, -0.004, "0.00"}, {0.005, -0.00001, "0.0000"}, {100.0, -0.006, "-0.01"},  // never -0.00
    };
    for (const Case& c : cases) EXPECT_EQ(format_lane_tick(c.span, c.value), c.expected) << c.span << " " << c.value;
}

TEST(LabelFitting, WidthUnitsFontSizeAndTruncation) {
    // Fits one unit a letter and 0.35 for the space; a Hangul syllable takes 1.65, so three make
    // 4.95.
    EXPECT_FLOAT_EQ(label_width_units("AB C"), 3.35F);
    EXPECT_FLOAT_EQ(label_width_units("\xEC\x97\x94\xEC\xA7\x84\xEC\x86\x8D"), 4.95F);  // three Hangul syllables
    EXPECT_FLOAT_EQ(label_width_units("\xC2\xB0"), 1.25F);
    EXPECT_FLOAT_EQ(fit_label_font_size("", 0.58F * 10.0F, 18.0F), 10.0F);  // empty counts as one unit
    EXPECT_FLOAT_EQ(fit_label_font_size("x", 1000.0F, 18.0F), 18.0F);
    // The size is width / (units x 0.58), held between 7 and 18.
    EXPECT_FLOAT_EQ(fit_label_font_size("a long label", 1.0F, 18.0F), 7.0F);

    const float size = 10.0F;
    const float unit = size * 0.58F;
    // Eight units hold five letters and three dots; the extra 0.01 keeps float rounding from
    // deciding the case. At 3.5 units no letter fits beside the dots.
    EXPECT_EQ(truncate_label_to_width("Engine speed", 8.01F * unit, size), "Engin...");
    EXPECT_EQ(truncate_label_to_width("Engine speed", 3.5F * unit, size), "...");
    EXPECT_EQ(truncate_label_to_width("Engine", 6.01F * unit, size), "Engine");
    EXPECT_EQ(truncate_label_to_width("", 1.0F, size), "");
}

}  // namespace
}  // namespace narvo::plot
