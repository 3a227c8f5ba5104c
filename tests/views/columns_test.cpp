#include "views/columns.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace narvo {
namespace {

// Columns give up room in proportion to what they hold above their minimums,
// never go below them (a column already narrower keeps its width), and keep
// their own widths while those fit. The column the user just resized keeps
// its width; the others make room for it.
TEST(ColumnFit, ColumnsShrinkTowardsTheirMinimumsOnlyAsFarAsTheRoomAsks) {
    const std::vector<float> widths = {130, 100, 60, 100, 50};
    const std::vector<float> minimums = {90, 40, 30, 70, 60};  // the last column is already narrower
    const std::vector<float> floors = {90, 40, 30, 70, 50};
    struct Case {
        float room;
        std::optional<std::size_t> kept;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {440, std::nullopt, widths},
        {1000, std::nullopt, widths},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt, widths},
        // 40 points too wide: a quarter of the 160 points held above the floors.
        {400, std::nullopt, {120, 85, 52.5F, 92.5F, 50}},
        {280, std::nullopt, floors},
        {100, std::nullopt, floors},
        {-5, std::nullopt, floors},
        // The first column kept: the 40 points are a third of the other 120 above their floors.
        {400, 0, {130, 80, 50, 90, 50}},
        {280, 0, {130, 40, 30, 70, 50}},
        {1000, 0, widths},
    };
    for (const Case& c : cases) {
        const std::vector<float> fitted = fit_column_widths(widths, minimums, c.room, c.kept);
        ASSERT_EQ(fitted.size(), c.expected.size()) << c.room;
        for (std::size_t i = 0; i < fitted.size(); ++i) EXPECT_NEAR(fitted[i], c.expected[i], 1e-3) << c.room << " column " << i;
        if (c.room == 400) {
            EXPECT_NEAR(std::accumulate(fitted.begin(), fitted.end(), 0.0F), c.room, 1e-3) << "fills the room exactly";
        }
    }
    EXPECT_TRUE(fit_column_widths({}, {}, 10, std::nullopt).empty());
}

}  // namespace
}  // namespace narvo
