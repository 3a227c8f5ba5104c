#include "series/points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/thread_cpu_time.hpp"

namespace narvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

GraphPoints ramp(std::size_t n, double t0 = 0.0, double dt = 1.0) {
    GraphPoints points;
    for (std::size_t i = 0; i < n; ++i) points.emplace_back(t0 + static_cast<double>(i) * dt, static_cast<double>(i));
    return points;
}

std::vector<double> times(const GraphPoints& points) {
    std::vector<double> out;
    for (const auto& p : points) out.push_back(p.first);
    return out;
}

bool same_points(const GraphPoints& a, const GraphPoints& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first) return false;
        if (!(a[i].second == b[i].second || (std::isnan(a[i].second) && std::isnan(b[i].second)))) return false;
    }
    return true;
}

TEST(SeriesWindow, SmallWindowsComeBackWholeWithTwoNeighboursPerSide) {
    const GraphPoints ten = ramp(10);  // times 0..9
    struct Case {
        double a, b;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {4.0, 5.0, {2, 3, 4, 5, 6, 7}},
        {5.0, 4.0, {2, 3, 4, 5, 6, 7}},          // either order
        {-10.0, -5.0, {0, 1}},                   // wholly before the first point
        {20.0, 30.0, {8, 9}},                    // wholly after the last
        {0.0, 9.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {4.5, 4.6, {3, 4, 5, 6}},                // no point inside: neighbours only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(times(series_points_in_window(ten, c.a, c.b, 8000)), c.expected) << c.a << ".." << c.b;
    }
    EXPECT_TRUE(series_points_in_window({}, 0.0, 1.0, 8000).empty());
}

TEST(SeriesWindow, ReductionKeepsFirstLastMinMaxPerBucketAndTheEnvelope) {
    // 100,000 points over the window, target 8000: 1600 buckets of 62 or 63 points.
    GraphPoints points;
    for (int i = 0; i < 100'000; ++i) points.emplace_back(i * 1e-3, std::sin(i * 0.01) * 100.0);
    const GraphPoints out = series_points_in_window(points, 0.0, 99.999, 8000);
    EXPECT_LE(out.size(), 6400U);
    EXPECT_GT(out.size(), 3200U);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](auto& x, auto& y) { return x.first < y.first; }));
    // The extremes of the whole window survive, so the drawn envelope is exact.
    const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                              [](auto& x, auto& y) { return x.second < y.second; });
    EXPECT_NE(std::find(out.begin(), out.end(), *lo), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), *hi), out.end());
    EXPECT_EQ(out.front(), points.front());
    EXPECT_EQ(out.back(), points.back());
}

TEST(SeriesWindow, BucketRules) {
    struct Case {
        const char* what;
        GraphPoints points;
        double a, b;
        std::uint64_t target;
        GraphPoints expected;
    };
    const Case cases[] = {
        // Target 4 and target 0 both give one bucket: first, min, max, last in time order.
        {"target 4: one bucket", {{0, 5}, {1, 1}, {2, 9}, {3, 4}, {4, 7}}, 0, 4, 4, {{0, 5}, {1, 1}, {2, 9}, {4, 7}}},
        {"target 0: one bucket", {{0, 5}, {1, 1}, {2, 9}, {3, 4}, {4, 7}}, 0, 4, 0, {{0, 5}, {1, 1}, {2, 9}, {4, 7}}},
        // Equal minima: the earlier one stays.
        {"tied minimum keeps the earliest", {{0, 5}, {1, 1}, {2, 1}, {3, 6}, {4, 3}, {5, 4}}, 0, 5, 4,
         {{0, 5}, {1, 1}, {3, 6}, {5, 4}}},
        // +inf first: no min/max from it; a later finite point is both.
        {"infinite first point", {{0, kInf}, {1, 2}, {2, kNaN}, {3, kNaN}, {4, 2}, {5, 2}}, 0, 5, 4,
         {{0, kInf}, {1, 2}, {2, kNaN}, {5, 2}}},
        // Zero-width window with more points than the target: unreduced.
        {"zero width", {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}}, 1, 1, 1, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}}},
        // The bucket of a time is floor((t - low) / (high - low) x buckets): over 0 .. 3.3000000000000003 in two
        // buckets, 1.6500000000000001 opens the second bucket (scaling by buckets / span first puts it in the
        // first, which then drops (1.2, 2) as its last point).
        {"bucket of a time on the boundary", {{0, 0}, {0.3, 10}, {0.6, -10}, {0.9, 1}, {1.2, 2}, {1.6500000000000001, 3},
          {2.0, 20}, {2.4, -20}, {2.8, 4}, {3.1, 5}, {3.3000000000000003, 6}}, 0, 3.3000000000000003, 10,
         {{0, 0}, {0.3, 10}, {0.6, -10}, {1.2, 2}, {1.6500000000000001, 3}, {2.0, 20}, {2.4, -20}, {3.3000000000000003, 6}}},
    };
    for (const Case& c : cases) {
        const GraphPoints out = series_points_in_window(c.points, c.a, c.b, c.target);
        EXPECT_TRUE(same_points(out, c.expected)) << c.what;
    }
}

TEST(SeriesWindow, NaNMarkersSurviveReduction) {
    GraphPoints points = ramp(1000);
    points[500].second = kNaN;
    const GraphPoints out = series_points_in_window(points, 0.0, 999.0, 10);  // two buckets
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](auto& p) { return std::isnan(p.second) && p.first == 500.0; }));
    EXPECT_LE(out.size(), 2U * 5U);
}

// A summarised reduction must pick exactly the points the point-by-point one
// picks: ties (first of equal values), NaN markers, windows cutting blocks
// anywhere, a series grown by appends, and one rewritten in place.
TEST(SeriesWindow, SummaryGivesTheSameReductionAsScanningEveryPoint) {
    std::uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1'103'515'245u + 12'345u; };
    GraphPoints points;
    const auto grow = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t r = next();
            // Few distinct values, so equal lows and highs are common; now and then a gap.
            const double value = r % 97 == 0 ? kNaN : static_cast<double>((r >> 8) % 23) - 11.0;
            points.emplace_back(static_cast<double>(points.size()) * 0.001, value);
        }
    };
    SeriesSummary summary;
    const auto check = [&](const char* stage) {
        summary.update(points);
        const double end = points.back().first;
        const std::vector<std::pair<double, double>> windows = {
            {0.0, end}, {0.0173, end * 0.61}, {end * 0.25, end * 0.2501}, {-5.0, end + 5.0}, {end * 0.9, end * 0.3}};
        for (const auto& [a, b] : windows) {
            for (const std::uint64_t target : {5u, 200u, 8000u}) {
                EXPECT_TRUE(same_points(series_points_in_window(points, a, b, target, &summary),
                                        series_points_in_window(points, a, b, target)))
                    << stage << " window " << a << ".." << b << " target " << target;
            }
        }
    };
    grow(70'000);
    check("built");
    grow(12'345);
    check("grown by appends");
    grow(1);
    check("one more point");
    // Rewritten in place without a reset: the last summarised point changed, so it rebuilds.
    for (auto& p : points) p.second = -p.second;
    check("rewritten");
    summary.reset();
    points.resize(5'000);
    check("cut and reset");
    // The last points dropped (a load's preview) and others at their times
    // put in their place, the very last one alike: the summary keeps only
    // what it knew of the points before the cut.
    grow(3'000);
    check("grown again");
    const GraphPoints dropped(points.begin() + 6'000, points.end());
    points.resize(6'000);
    summary.keep_first(points);
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        points.emplace_back(dropped[i].first, i + 1 == dropped.size() ? dropped[i].second : dropped[i].second + 100.0);
    }
    check("last points replaced");
}

TEST(SeriesAppend, Rules) {
    struct Case {
        const char* what;
        GraphPoints series;
        GraphPoints added;
        GraphPoints expected;
    };
    const Case cases[] = {
        {"later points go on the end", {{1, 1}, {2, 2}}, {{3, 3}, {4, 4}}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"earlier points go in front", {{5, 5}}, {{1, 1}, {2, 2}}, {{1, 1}, {2, 2}, {5, 5}}},
        {"overlap is sorted in", {{1, 1}, {3, 3}}, {{2, 2}, {4, 4}}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"exact repeat dropped", {{4, 0}, {5, 2}}, {{5, 2}}, {{4, 0}, {5, 2}}},
        {"infinite values and times dropped", {{1, 1}}, {{2, kInf}, {kNaN, 1}, {kInf, 1}, {3, -kInf}}, {{1, 1}}},
        {"NaN markers kept, twice", {{1, 1}, {5, 5}}, {{3, kNaN}, {3, kNaN}}, {{1, 1}, {3, kNaN}, {3, kNaN}, {5, 5}}},
        {"empty series sorts the list", {}, {{3, 3}, {1, 1}, {2, 2}}, {{1, 1}, {2, 2}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SharedGraphPoints series = std::make_shared<GraphPoints>(c.series);
        append_series_points(series, c.added);
        EXPECT_TRUE(same_points(*series, c.expected)) << c.what;
    }
}

// Points that land just before the end of a long series join it where they
// belong: a hundred such batches take less processor time than one sort of
// the series, which each of them would take if the series were sorted whole.
TEST(SeriesAppend, BatchesInsideALongSeriesAreMergedNotSortedWhole) {
    constexpr std::size_t kPoints = 400'000;
    constexpr int kBatches = 100;
    SharedGraphPoints series = std::make_shared<GraphPoints>(ramp(kPoints));
    GraphPoints copy = *series;
    const std::chrono::nanoseconds sort_started = thread_cpu_time();
    std::sort(copy.begin(), copy.end());
    const std::chrono::nanoseconds one_sort = thread_cpu_time() - sort_started;
    ASSERT_EQ(copy, *series);

    const double last = static_cast<double>(kPoints - 1);
    const std::chrono::nanoseconds appends_started = thread_cpu_time();
    for (int i = 0; i < kBatches; ++i) {
        const double t = last - 0.5 - 0.001 * i;
        EXPECT_FALSE(append_series_points(series, {{t, -1.0}, {t + 0.0001, -2.0}}));
    }
    const std::chrono::nanoseconds appends = thread_cpu_time() - appends_started;
    EXPECT_LT(appends, one_sort) << "processor time of " << kBatches << " batches against one sort of the series";
    ASSERT_EQ(series->size(), kPoints + 2 * kBatches);
    EXPECT_TRUE(std::is_sorted(series->begin(), series->end(), [](const GraphPoint& a, const GraphPoint& b) { return a.first < b.first; }));
    EXPECT_EQ(series->back(), (GraphPoint{last, last}));
}

TEST(SeriesAppend, SameTimeOtherValueKeepsBoth) {
    SharedGraphPoints series = std::make_shared<GraphPoints>(GraphPoints{{4, 0}, {5, 2}});
    append_series_points(series, {{5, 1}});
    ASSERT_EQ(series->size(), 3U);
    EXPECT_EQ(series->front(), (GraphPoint{4, 0}));
    EXPECT_EQ(std::min((*series)[1].second, (*series)[2].second), 1.0);
    EXPECT_EQ(std::max((*series)[1].second, (*series)[2].second), 2.0);
}

TEST(SeriesAppend, SharedBufferIsNeverChangedUnderItsOtherHolder) {
    SharedGraphPoints series = std::make_shared<GraphPoints>(ramp(3));
    const SharedGraphPoints reader = series;
    append_series_points(series, {{10, 10}});
    EXPECT_EQ(reader->size(), 3U);
    EXPECT_EQ(series->size(), 4U);
    EXPECT_NE(series.get(), reader.get());

    // A buffer nobody else holds grows in place.
    const GraphPoints* before = series.get();
    append_series_points(series, {{11, 11}});
    EXPECT_EQ(series.get(), before);
}

TEST(SeriesMergeTail, ReplacesFromTheTailsFirstTime) {
    struct Case {
        double tail_start;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {3.0, {1, 2, 3, 3.5}},        // from 3.0 on replaced
        {4.0, {1, 2, 3, 4, 4, 4.5}},  // starting at the last time cuts nothing
        {0.5, {0.5, 1.0}},            // before everything: all replaced
        {9.0, {1, 2, 3, 4, 9, 9.5}},
    };
    for (const Case& c : cases) {
        SharedGraphPoints series = std::make_shared<GraphPoints>(GraphPoints{{1, 0}, {2, 0}, {3, 0}, {4, 0}});
        const SharedGraphPoints reader = series;
        auto tail = std::make_shared<GraphPoints>(GraphPoints{{c.tail_start, 1}, {c.tail_start + 0.5, 1}});
        merge_series_tail(series, tail);
        EXPECT_EQ(times(*series), c.expected) << c.tail_start;
        EXPECT_EQ(reader->size(), 4U);
    }
    SharedGraphPoints empty = std::make_shared<GraphPoints>();
    auto tail = std::make_shared<GraphPoints>(ramp(2));
    merge_series_tail(empty, tail);
    EXPECT_EQ(empty.get(), tail.get());  // taken over, not copied
}

TEST(SeriesDrawingBuffer, ReplaceAndFold) {
    GraphPoints drawing;
    rebuild_drawing_buffer(drawing, ramp(100'000), true);
    EXPECT_LE(drawing.size(), 4U * 1600U + 4U);
    EXPECT_EQ(drawing.front().first, 0.0);
    EXPECT_EQ(drawing.back().first, 99'999.0);

    // Folding a later batch keeps the old span and adds the new one.
    rebuild_drawing_buffer(drawing, ramp(50'000, 100'000.0), false);
    EXPECT_EQ(drawing.front().first, 0.0);
    EXPECT_EQ(drawing.back().first, 149'999.0);
    EXPECT_LE(drawing.size(), kDrawingBufferTarget);

    // Replace with nothing new leaves the buffer as it was.
    const GraphPoints before = drawing;
    rebuild_drawing_buffer(drawing, {}, true);
    EXPECT_EQ(drawing, before);
}

}  // namespace
}  // namespace narvo
