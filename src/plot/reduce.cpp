/*
 * Thins a time-sorted series to roughly what a plot of a given width can show. Two binary searches
 * find the visible window; a small window is copied, a larger one is walked once, bucket by
 * bucket, keeping the extremes so that spikes survive. Output stays in time order.
 */
#include "plot/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace narvo::plot {

std::vector<Point> window_points_for_width(const std::vector<Point>& points, double t0, double t1, float width) {
    std::vector<Point> out;
    // The negated comparisons also turn away NaN times and widths.
    if (points.empty() || !(t0 < t1) || !(width > 0.0F)) return out;
    const auto begin = points.begin();
    const auto lo = std::partition_point(begin, points.end(), [&](const Point& p) { return p.first < t0; });
    const auto hi = std::partition_point(lo, points.end(), [&](const Point& p) { return p.first <= t1; });
    const auto first = static_cast<std::size_t>(lo - begin);
    const auto past = static_cast<std::size_t>(hi - begin);
    if (past - first <= kUnreducedWindowPoints) {
        // Testing first keeps the unsigned subtraction from wrapping around.
        const std::size_t from = first < 2 ? 0 : first - 2;
        const std::size_t to = std::min(past + 2, points.size());
        out.assign(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(to));
        return out;
    }
    const auto buckets = std::min(static_cast<std::size_t>(std::max(std::ceil(2.0 * static_cast<double>(width)), 1.0)),
                                  past - first);
    out.reserve(4 * buckets + 2);
    if (first > 0) out.push_back(points[first - 1]);
    const auto count = static_cast<double>(buckets);
    // floor((time - t0) / (t1 - t0) x count), within the buckets.
    const auto bucket_of = [&](double time) {
        // A point exactly at t1 computes to `count`, one past the end: with 800 buckets it goes
        // into 799.
        return std::min(static_cast<std::size_t>((time - t0) / (t1 - t0) * count), buckets - 1);
    };
    std::size_t i = first;
    while (i < past) {
        const auto bucket = bucket_of(points[i].first);
        std::size_t end = i + 1;
        std::size_t low = i;
        std::size_t high = i;
        // Times are sorted, so a bucket's points are adjacent and one pass finds them.
        while (end < past && bucket_of(points[end].first) == bucket) {
            if (points[end].second < points[low].second) low = end;
            if (points[end].second > points[high].second) high = end;
            ++end;
        }
        if (end - i <= 4) {
            out.insert(out.end(), begin + static_cast<std::ptrdiff_t>(i), begin + static_cast<std::ptrdiff_t>(end));
        } else {
            // Ascending indices keep time order and put repeats side by side: 10, 10, 14, 17
            // yields three points.
            std::size_t picked[4] = {i, std::min(low, high), std::max(low, high), end - 1};
            for (std::size_t k = 0; k < 4; ++k) {
                if (k > 0 && picked[k] == picked[k - 1]) continue;
                out.push_back(points[picked[k]]);
            }
        }
        i = end;
    }
    if (past < points.size()) out.push_back(points[past]);
    return out;
}

}  // namespace narvo::plot
