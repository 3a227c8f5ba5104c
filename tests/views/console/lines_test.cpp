#include "views/console/view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace narvo {
namespace {

// Each filter shows exactly one level (Warning leaves Error out), All shows
// every level, and the positions keep the list's order.
TEST(ConsoleLines, EachFilterShowsOneLevelInListOrder) {
    const std::vector<ConsoleEntry> lines = {
        {"10:00:00", "n", ConsoleLevel::Normal},  {"10:00:01", "e", ConsoleLevel::Error},
        {"10:00:02", "w", ConsoleLevel::Warning}, {"10:00:03", "s", ConsoleLevel::Script},
        {"10:00:04", "e2", ConsoleLevel::Error},
    };
    struct Case {
        ConsoleFilter filter;
        std::vector<std::size_t> shown;
    };
    const Case cases[] = {
        {ConsoleFilter::All, {0, 1, 2, 3, 4}}, {ConsoleFilter::Normal, {0}},  {ConsoleFilter::Warning, {2}},
        {ConsoleFilter::Error, {1, 4}},        {ConsoleFilter::Script, {3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console_filtered_positions(lines, c.filter), c.shown) << int(c.filter);
    }
}

// Rows laid out for a view: from the row the view's top cuts down to the
// last row the view's bottom has not passed, whatever each row's height.
TEST(ConsoleLines, RowsInViewAreTheRowsTheViewMeets) {
    const std::vector<float> heights = {10, 30, 10, 50, 10};
    const std::vector<float> tops = {0, 10, 40, 50, 100};
    struct Case {
        float top, bottom;
        std::pair<std::size_t, std::size_t> expected;
    };
    const Case cases[] = {
        {0, 20, {0, 2}},     // the first row and the tall second one it runs into
        {15, 45, {1, 3}},    // the top inside the tall row keeps it
        {40, 100, {2, 4}},   // the top on a row's edge starts there
        {60, 70, {3, 4}},    // inside one tall row
        {105, 500, {4, 5}},  // past the end
        {200, 300, {5, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console_rows_in_view(tops, heights, c.top, c.bottom), c.expected) << c.top << ".." << c.bottom;
    }
    EXPECT_EQ(console_rows_in_view({}, {}, 0, 100), (std::pair<std::size_t, std::size_t>{0, 0}));
}

// A line is measured once at each width: a frame measures only the lines
// that came since the one before, lines dropped from the front take their
// heights with them, a cleared list starts anew, and a width shown before
// keeps its heights while another is shown.
TEST(ConsoleLines, WrappedHeightsAreMeasuredOncePerLineAndWidth) {
    // A line is as tall as its text is long at the width: one row per 10 characters.
    float width = 10.0f;
    const auto measure = [&](const ConsoleEntry& entry) { return 10.0f * float((entry.text.size() + 9) / 10) * (10.0f / width); };
    const auto entry = [](std::string text) { return ConsoleEntry{"10:00:00", std::move(text), ConsoleLevel::Normal}; };
    std::vector<ConsoleEntry> lines = {entry("short"), entry("twenty characters!!!"), entry("x")};
    ConsoleRowHeights heights;
    EXPECT_EQ(heights.heights(lines, width, 1, measure), (std::vector<float>{10, 20, 10}));
    EXPECT_EQ(heights.heights(lines, width, 1, measure), (std::vector<float>{10, 20, 10}));
    EXPECT_EQ(heights.measured(), 3u);

    // Two lines come and the oldest goes.
    lines.push_back(entry("thirty characters, no less!!!!"));
    lines.push_back(entry("y"));
    lines.erase(lines.begin());
    EXPECT_EQ(heights.heights(lines, width, 1, measure), (std::vector<float>{20, 10, 30, 10}));
    EXPECT_EQ(heights.measured(), 5u);

    // Twice as wide: measured again; back at the first width: nothing measured.
    width = 20.0f;
    EXPECT_EQ(heights.heights(lines, width, 1, measure), (std::vector<float>{10, 5, 15, 5}));
    EXPECT_EQ(heights.measured(), 9u);
    width = 10.0f;
    EXPECT_EQ(heights.heights(lines, width, 1, measure), (std::vector<float>{20, 10, 30, 10}));
    EXPECT_EQ(heights.measured(), 9u);

    // The font grew glyphs: measured again.
    EXPECT_EQ(heights.heights(lines, width, 2, measure), (std::vector<float>{20, 10, 30, 10}));
    EXPECT_EQ(heights.measured(), 13u);

    // Cleared, then lines that repeat the old ones' texts at other places.
    lines = {entry("y"), entry("twenty characters!!!")};
    EXPECT_EQ(heights.heights(lines, width, 2, measure), (std::vector<float>{10, 20}));
    lines.clear();
    EXPECT_TRUE(heights.heights(lines, width, 2, measure).empty());
}

}  // namespace
}  // namespace narvo
