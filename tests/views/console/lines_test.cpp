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

// Rows laid out for a viewport: from the top row down to one past the
// bottom row; near the end the same span is kept, ending at the last row.
TEST(ConsoleLines, VisibleRowsCoverTheViewportAndKeepTheirSpanAtTheEnd) {
    struct Case {
        float top, bottom, row_height;
        std::size_t rows;
        std::pair<std::size_t, std::size_t> expected;
    };
    const Case cases[] = {
        {0.0F, 100.0F, 10.0F, 100, {0, 11}},
        {55.0F, 155.0F, 10.0F, 100, {5, 17}},
        {50.0F, 150.0F, 10.0F, 12, {1, 12}},  // end 16 past 12: the span of 11 ends at row 12
        {0.0F, 100.0F, 10.0F, 5, {0, 5}},
        {0.0F, 100.0F, 10.0F, 0, {0, 0}},
        {0.0F, 100.0F, 0.0F, 10, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console_visible_rows(c.top, c.bottom, c.row_height, c.rows), c.expected)
            << c.top << ".." << c.bottom << " rows " << c.rows;
    }
}

}  // namespace
}  // namespace narvo
