#include "plot/view.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace narvo::plot {
namespace {

Transform frame_0_100(double x0 = 0.0, double x1 = 10.0) {
    return Transform{Rect{100, 50, 1100, 450}, Bounds{{x0, x1}, {0.0, 1.0}}};
}

TEST(PlotTransform, RoundTripsAndOrientation) {
    const Transform t = frame_0_100();
    EXPECT_FLOAT_EQ(t.screen_x(0.0), 100.0F);
    EXPECT_FLOAT_EQ(t.screen_x(10.0), 1100.0F);
    EXPECT_FLOAT_EQ(t.screen_y(0.0), 450.0F);  // values grow upwards
    EXPECT_FLOAT_EQ(t.screen_y(1.0), 50.0F);
    EXPECT_NEAR(t.plot_x(t.screen_x(3.3)), 3.3, 1e-6);
    EXPECT_NEAR(t.plot_y(t.screen_y(0.25)), 0.25, 1e-6);
}

TEST(PlotZoom, WheelAndDragFactors) {
    struct Case {
        float wheel;
        double factor;
    };
    const Case cases[] = {
        {120.0F, std::pow(0.82, 1.5)},
        {-120.0F, 1.0 / std::pow(0.82, 1.5)},
        {10.0F, std::pow(0.82, 0.25)},     // small deltas still zoom
        {10'000.0F, std::pow(0.82, 6.0)},  // capped
    };
    for (const Case& c : cases) EXPECT_NEAR(wheel_zoom_factor(c.wheel), c.factor, 1e-12) << c.wheel;
    EXPECT_NEAR(drag_zoom_factor(90.0F), 1.0 / 1.5, 1e-12);
    EXPECT_NEAR(drag_zoom_factor(-90.0F), 1.5, 1e-12);
    EXPECT_NEAR(drag_zoom_factor(1000.0F), 0.25, 1e-12);

    const Range zoomed = zoom_range({0.0, 10.0}, 2.0, 0.5);
    EXPECT_DOUBLE_EQ(zoomed.first, 1.0);
    EXPECT_DOUBLE_EQ(zoomed.second, 6.0);
    const Range panned = pan_range({0.0, 10.0}, 100.0F, 1000.0F);  // drag right: earlier times
    EXPECT_DOUBLE_EQ(panned.first, -1.0);
}

TEST(PlotValues, PaddingAndNormalisation) {
    EXPECT_EQ(pad_value_range({5.0, 5.0}), (Range{4.75, 5.25}));
    EXPECT_EQ(pad_value_range({0.0, 0.0}), (Range{-0.05, 0.05}));
    const Range padded = pad_value_range({0.0, 100.0});
    EXPECT_DOUBLE_EQ(padded.first, -6.0);
    EXPECT_DOUBLE_EQ(padded.second, 106.0);

    const std::vector<Point> flat{{0, 5}, {1, 5}};
    const Range flat_range = normalization_range(std::nullopt, flat);
    EXPECT_DOUBLE_EQ(normalize(5.0, flat_range), 0.5);
    const std::vector<Point> nan_only{{0, std::nan("")}};
    EXPECT_EQ(normalization_range(std::nullopt, nan_only), (Range{0.0, 1.0}));  // no padding
    // A stored value range wins over the points; points outside clamp to 0..1.
    const Range stored = normalization_range(Range{0.0, 10.0}, flat);
    EXPECT_DOUBLE_EQ(normalize(100.0, stored), 1.0);
    EXPECT_DOUBLE_EQ(normalize(-100.0, stored), 0.0);
}

TEST(PlotMarkers, HysteresisBetweenThreeAndSixPointsPerSample) {
    struct Case {
        bool before;
        std::size_t n;
        bool shown;
    };
    const Case cases[] = {
        {true, 250, true},    // 4 points per sample: stay shown
        {false, 250, false},  // hidden: need 6
        {false, 166, true},
        {true, 400, false},
        {false, 1, true},     // one sample: infinite room
    };
    for (const Case& c : cases) EXPECT_EQ(markers_visible(c.before, 1000.0F, c.n), c.shown) << c.n;
}

TEST(PlotSnap, NearestDrawnSampleWithinTenPoints) {
    const Transform t = frame_0_100();
    const std::vector<Point> a{{1.0, 0.5}, {2.0, 0.5}, {3.0, 0.5}};
    const std::vector<Point> b{{2.0, 0.52}};
    const std::vector<SnapSeries> series{{a, std::nullopt}, {b, std::nullopt}};
    // Pointer right at (2.0, 0.52): b's sample is nearest.
    auto hit = find_nearest_sample(t, series, 2.0, 0.52);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->series, 1U);
    // 15 points away from everything: nothing.
    EXPECT_FALSE(find_nearest_sample(t, series, 2.15, 0.9));
    // Normalised: the drawn value is the normalised one, the raw value kept.
    const std::vector<Point> c{{5.0, 20.0}};
    const std::vector<SnapSeries> overlay{{c, Range{10.0, 30.0}}};
    hit = find_nearest_sample(t, overlay, 5.0, 0.5);
    ASSERT_TRUE(hit);
    EXPECT_DOUBLE_EQ(hit->drawn_value, 0.5);
    EXPECT_DOUBLE_EQ(hit->raw_value, 20.0);
}

// The search looks at seven samples of a series: the three before the
// pointer's time and the first four from it. A sample on the pointer snaps
// only from inside that window, however near it is.
TEST(PlotSnap, LooksAtTheThreeSamplesBeforeAndTheFourFromThePointerTime) {
    const Transform t = frame_0_100();
    for (int offset = -4; offset <= 4; ++offset) {
        // Nine samples 0.0001 s apart with the pointer's time, 2.0, at index 4;
        // only the one at 4 + offset lies on the pointer, the others far above it.
        std::vector<Point> points;
        for (int i = 0; i < 9; ++i) points.emplace_back(2.0 + 0.0001 * (i - 4), i == 4 + offset ? 0.5 : 0.95);
        const std::vector<SnapSeries> series{{points, std::nullopt}};
        EXPECT_EQ(find_nearest_sample(t, series, 2.0, 0.5).has_value(), offset >= -3 && offset <= 3) << offset;
    }
}

TEST(PlotDeltaCursors, ClicksPlaceThenDragsMove) {
    const Transform t = frame_0_100();
    DeltaCursors cursors;
    auto click_at = [&](double time) {
        CursorPointer p{true, time, t.screen_x(time), false, false, false, true};
        return handle_delta_cursors(t, p, cursors);
    };
    click_at(2.0);
    EXPECT_EQ(cursors.t1, 2.0);
    click_at(5.0);
    EXPECT_EQ(cursors.t2, 5.0);
    click_at(8.0);  // both set: T1 moves
    EXPECT_EQ(cursors.t1, 8.0);
    EXPECT_EQ(cursors.t2, 5.0);
    EXPECT_TRUE(click_at(5.0));  // on a cursor: near, nothing placed
    EXPECT_EQ(cursors.t1, 8.0);

    // Press within 8 points of T2, drag it to 6.0, release.
    const float x5 = t.screen_x(5.0);
    EXPECT_TRUE(handle_delta_cursors(t, {true, 5.05, x5 + 5.0F, true, true, false, false}, cursors));
    EXPECT_EQ(cursors.dragging, 1);
    handle_delta_cursors(t, {true, 6.0, t.screen_x(6.0), false, true, false, false}, cursors);
    EXPECT_EQ(cursors.t2, 6.0);
    handle_delta_cursors(t, {true, 6.0, t.screen_x(6.0), false, false, true, true}, cursors);
    EXPECT_FALSE(cursors.dragging);
    EXPECT_EQ(cursors.t1, 8.0);

    // Negative time or no hover: nothing.
    const DeltaCursors before = cursors;
    handle_delta_cursors(t, {true, -1.0, 0.0F, false, false, false, true}, cursors);
    handle_delta_cursors(t, {false, 3.0, t.screen_x(3.0), false, false, false, true}, cursors);
    EXPECT_EQ(cursors, before);
}

}  // namespace
}  // namespace narvo::plot
