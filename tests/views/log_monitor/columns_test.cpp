#include "views/log_monitor/columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace narvo {
namespace {

// Columns give up room in proportion to what they hold above their minimums,
// never go below them (a column already narrower keeps its width), and keep
// their own widths while those fit.
TEST(LogColumnFit, ColumnsShrinkTowardsTheirMinimumsOnlyAsFarAsTheRoomAsks) {
    const std::vector<float> widths = {130, 100, 60, 100, 50};
    const std::vector<float> minimums = {90, 40, 30, 70, 60};  // the last column is already narrower
    struct Case {
        float room;
        std::vector<float> expected;
    };
    const std::vector<float> floors = {90, 40, 30, 70, 50};
    const Case cases[] = {
        {440, widths},
        {1000, widths},
        {std::numeric_limits<float>::quiet_NaN(), widths},
        // 40 points too wide: a quarter of the 160 points held above the floors.
        {400, {120, 85, 52.5F, 92.5F, 50}},
        {280, floors},
        {100, floors},
        {-5, floors},
    };
    for (const Case& c : cases) {
        const std::vector<float> fitted = fit_column_widths(widths, minimums, c.room);
        ASSERT_EQ(fitted.size(), c.expected.size()) << c.room;
        for (std::size_t i = 0; i < fitted.size(); ++i) EXPECT_NEAR(fitted[i], c.expected[i], 1e-3) << c.room << " column " << i;
        if (c.room >= 280 && c.room <= 440) {
            EXPECT_NEAR(std::accumulate(fitted.begin(), fitted.end(), 0.0F), c.room, 1e-3) << "fills the room exactly";
        }
    }
    EXPECT_TRUE(fit_column_widths({}, {}, 10).empty());
}

}  // namespace
}  // namespace narvo
