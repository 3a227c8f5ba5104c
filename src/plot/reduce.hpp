#pragma once

// The points a plot draws for one series across a given pixel width.

#include <utility>
#include <vector>

namespace narvo::plot {

using Point = std::pair<double, double>;  // (seconds, value)

// Points inside [t0, t1] of a time-sorted list, with the neighbours needed to
// draw lines into the edges. Up to 20,000 points come back whole with up to
// two neighbours per side; above that the range is cut into ceil(2 x width)
// time buckets (at most one per point) and a bucket of more than four points keeps its first, lowest,
// highest and last point, with one neighbour per side. Nothing for an empty
// list, an empty range or a width that is not positive.
std::vector<Point> window_points_for_width(const std::vector<Point>& points, double t0, double t1, float width);

inline constexpr std::size_t kUnreducedWindowPoints = 20'000;

}  // namespace narvo::plot
