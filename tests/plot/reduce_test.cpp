#include "plot/reduce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace narvo::plot {
namespace {

std::vector<Point> ramp(std::size_t n) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < n; ++i) points.emplace_back(static_cast<double>(i), std::sin(static_cast<double>(i)));
    return points;
}

TEST(WindowPointsForWidth, NothingForEmptyInputs) {
    EXPECT_TRUE(window_points_for_width({}, 0, 1, 100).empty());
    EXPECT_TRUE(window_points_for_width(ramp(10), 5, 5, 100).empty());
    EXPECT_TRUE(window_points_for_width(ramp(10), 6, 5, 100).empty());
    EXPECT_TRUE(window_points_for_width(ramp(10), 0, 5, 0).empty());
}

TEST(WindowPointsForWidth, SmallRangesWholeWithTwoNeighbours) {
    const auto out = window_points_for_width(ramp(100), 10.0, 20.0, 500.0F);
    ASSERT_EQ(out.size(), 11U + 4U);
    EXPECT_EQ(out.front().first, 8.0);
    EXPECT_EQ(out.back().first, 22.0);
}

TEST(WindowPointsForWidth, LargeRangesTwoBucketsPerPixel) {
    const auto points = ramp(1'000'000);
    const float width = 800.0F;
    const auto out = window_points_for_width(points, 1000.0, 900'000.0, width);
    EXPECT_LE(out.size(), 4U * 2U * 800U + 2U);
    EXPECT_EQ(out.front().first, 999.0);     // one point before the range
    EXPECT_EQ(out.back().first, 900'001.0);  // one after
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    // Each bucket keeps its extremes: the drawn envelope reaches the true extremes.
    double lo = 1, hi = -1;
    for (const auto& p : out) lo = std::min(lo, p.second), hi = std::max(hi, p.second);
    EXPECT_LT(lo, -0.9999);
    EXPECT_GT(hi, 0.9999);
}

// Above 20,000 points the window is cut into ceil(2 x width) buckets. Over a
// flat line a bucket keeps its first and its last point (its lowest and
// highest are its first), so the window gives two points a bucket: a width of
// 10.25 or 10.5 gives 21 buckets, 10 gives 20.
TEST(WindowPointsForWidth, AWindowOfManyPointsTakesCeilOfTwiceTheWidthBuckets) {
    std::vector<Point> flat;
    for (std::size_t i = 0; i < 21'000; ++i) flat.emplace_back(static_cast<double>(i), 1.0);
    for (const auto& [width, buckets] : {std::pair{10.25F, 21U}, std::pair{10.5F, 21U}, std::pair{10.0F, 20U}}) {
        EXPECT_EQ(window_points_for_width(flat, 0.0, 20'999.0, width).size(), 2U * buckets) << width;
    }
}

// A point's bucket is floor((time - start) / (end - start) x count): the
// ratio first, then the count. Over [0.1, 0.7] in 3 buckets the point at
// 0.3 opens the middle bucket (0.2 / 0.6 x 3 is 1 exactly), so the point
// before it is the last of the first bucket and is kept; taken as
// (0.3 - 0.1) x (3 / 0.6) it would fall short of 1 and close the first
// bucket instead.
TEST(WindowPointsForWidth, ABucketIsTheTimesShareOfTheWindowTimesTheCount) {
    std::vector<Point> points;
    for (int k = 0; k < 10'000; ++k) points.emplace_back(0.1 + 0.2 * k / 10'000.0, k == 1 ? -1.0 : (k == 2 ? 1.0 : 0.0));
    const Point before_boundary = points.back();
    points.emplace_back(0.3, 7.0);
    for (int k = 1; k <= 10'001; ++k) points.emplace_back(0.3 + 0.4 * k / 10'001.0, 0.0);
    const auto out = window_points_for_width(points, 0.1, 0.7, 1.5F);
    EXPECT_NE(std::find(out.begin(), out.end(), before_boundary), out.end()) << "the first bucket's last point";
    EXPECT_NE(std::find(out.begin(), out.end(), Point{0.3, 7.0}), out.end()) << "the middle bucket's first point";
}

}  // namespace
}  // namespace narvo::plot
