/*
 * Does the plot arithmetic that needs no GUI. Transform converts between plot and screen
 * coordinates, and the zoom and pan functions take a Range and return a new one, leaving the
 * caller to store it. Sample snapping and the delta cursors measure distance on screen through the
 * same Transform, so their reach stays constant at any zoom. Nothing is kept here between calls:
 * the cursor state belongs to the caller, as does the earlier marker decision.
 */
#include "plot/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace narvo::plot {

namespace {

// Shared by padding, normalising and lane zoom, so that all three agree on which span counts as
// flat.
constexpr double kFlatSpan = std::numeric_limits<double>::epsilon();
constexpr float kCursorGrabPoints = 8.0F;

}  // namespace

// A zero span gives a result that is not finite, which the drawing code tests for.
float Transform::screen_x(double t) const {
    const double span = bounds.x.second - bounds.x.first;
    return frame.x0 + static_cast<float>((t - bounds.x.first) / span * frame.width());
}

float Transform::screen_y(double v) const {
    const double span = bounds.y.second - bounds.y.first;
    return frame.y1 - static_cast<float>((v - bounds.y.first) / span * frame.height());
}

double Transform::plot_x(float px) const {
    return bounds.x.first + (px - frame.x0) / static_cast<double>(frame.width()) * (bounds.x.second - bounds.x.first);
}

double Transform::plot_y(float py) const {
    return bounds.y.first + (py - frame.y1) / static_cast<double>(frame.y0 - frame.y1) * (bounds.y.second - bounds.y.first);
}

// A factor below 1 shrinks the range. A movement of 80 gives 0.82 and one of -80 about 1.22; the
// lower clamp gives even a tiny movement a visible step.
double wheel_zoom_factor(float u) {
    const double f = std::pow(0.82, std::clamp(std::abs(static_cast<double>(u)) / 80.0, 0.25, 6.0));
    return u <= 0.0F ? 1.0 / f : f;
}

// A drag of 90 gives 1 / 1.5, one of -90 gives 1.5.
double drag_zoom_factor(float c) {
    const double f = std::clamp(1.0 + std::abs(static_cast<double>(c)) / 180.0, 1.01, 4.0);
    return c > 0.0F ? 1.0 / f : f;
}

// Both distances from the centre scale alike, so the centre keeps its place on screen: 0 to 10
// around 4 with factor 0.5 becomes 2 to 7.
Range zoom_range(Range range, double center, double factor) {
    return {center - (center - range.first) * factor, center + (range.second - center) * factor};
}

Range pan_range(Range range, float drag_points, float length) {
    if (!(length > 0.0F)) return range;
    // The minus sign makes the content follow the pointer: dragging 50 along an axis of 200 moves
    // 0 to 10 to -2.5 to 7.5.
    const double d = -(range.second - range.first) * static_cast<double>(drag_points) / static_cast<double>(length);
    return {range.first + d, range.second + d};
}

Range zoom_lane_range(Range range, float wheel_points) {
    const double middle = (range.first + range.second) / 2.0;
    // The lower limits keep the half span above zero, so a flat lane can still be zoomed out.
    const double half =
        std::max(std::max(std::abs(range.second - range.first) / 2.0, kFlatSpan) * wheel_zoom_factor(wheel_points), 1e-9);
    return {middle - half, middle + half};
}

Range pan_lane_range(Range range, float wheel_points) {
    const double d = std::abs(range.second - range.first) * static_cast<double>(wheel_points) / 320.0;
    return {range.first + d, range.second + d};
}

Range pad_value_range(Range range) {
    const auto [lo, hi] = range;
    if (hi - lo <= kFlatSpan) {
        // A flat range at 100 becomes 95 to 105, and one at 0 becomes -0.05 to 0.05.
        const double pad = std::max(std::abs(lo), 1.0) * 0.05;
        return {lo - pad, hi + pad};
    }
    const double pad = (hi - lo) * 0.06;
    return {lo - pad, hi + pad};
}

Range normalization_range(std::optional<Range> value_range, std::span<const Point> points) {
    // NaN stands for no value seen yet, so a list without usable values falls through to the
    // default below.
    Range range{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    if (value_range) {
        range = *value_range;
    } else {
        for (const Point& p : points) {
            if (std::isnan(p.second)) continue;
            range.first = std::isnan(range.first) ? p.second : std::min(range.first, p.second);
            range.second = std::isnan(range.second) ? p.second : std::max(range.second, p.second);
        }
    }
    if (!std::isfinite(range.first) || !std::isfinite(range.second)) return {0.0, 1.0};
    return pad_value_range(range);
}

double normalize(double value, Range range) {
    const double span = range.second - range.first;
    if (span <= kFlatSpan) return 0.5;
    return std::clamp((value - range.first) / span, 0.0, 1.0);
}

std::size_t points_in_range(std::span<const Point> points, Range range) {
    const auto lo = std::partition_point(points.begin(), points.end(), [&](const Point& p) { return p.first < range.first; });
    const auto hi = std::partition_point(lo, points.end(), [&](const Point& p) { return p.first <= range.second; });
    return static_cast<std::size_t>(hi - lo);
}

// Two thresholds stop markers flickering while zooming: at 5 points per sample they stay if shown
// but do not appear if hidden.
bool markers_visible(bool shown_before, float frame_width, std::size_t n) {
    const double per_point = n < 2 ? std::numeric_limits<double>::infinity() : frame_width / static_cast<double>(n);
    return per_point >= (shown_before ? 3.0 : 6.0);
}

std::optional<SnapHit> find_nearest_sample(const Transform& transform, std::span<const SnapSeries> series, double time,
                                           double value, float radius) {
    std::optional<SnapHit> best;
    const float px = transform.screen_x(time);
    const float py = transform.screen_y(value);
    for (std::size_t s = 0; s < series.size(); ++s) {
        const auto points = series[s].points;
        if (points.empty()) continue;
        const auto at = static_cast<std::size_t>(
            std::partition_point(points.begin(), points.end(), [&](const Point& p) { return p.first < time; }) -
            points.begin());
        // Only samples close in time are tested, so the cost per series stays small, and the list
        // must be sorted by time.
        const std::size_t from = at < 3 ? 0 : at - 3;
        const std::size_t to = std::min(at + 4, points.size());
        for (std::size_t i = from; i < to; ++i) {
            const Point& p = points[i];
            if (std::isnan(p.second)) continue;
            const double drawn = series[s].normalized_over ? normalize(p.second, *series[s].normalized_over) : p.second;
            const float dx = transform.screen_x(p.first) - px;
            const float dy = transform.screen_y(drawn) - py;
            const float d2 = dx * dx + dy * dy;
            // Written as a negation so that a NaN distance is rejected too.
            if (!(d2 <= radius * radius)) continue;
            if (!best || d2 < best->distance_squared) best = SnapHit{s, p.first, drawn, p.second, d2};
        }
    }
    return best;
}

bool handle_delta_cursors(const Transform& transform, const CursorPointer& pointer, DeltaCursors& cursors) {
    // Comes before the hover test, so that releasing the button outside the plot still ends the
    // drag.
    if (pointer.released) cursors.dragging.reset();
    if (!pointer.hovered || !pointer.time || *pointer.time < 0.0) return false;
    const double t = *pointer.time;
    std::optional<int> nearest;
    float nearest_distance = std::numeric_limits<float>::infinity();
    const std::optional<double> times[2] = {cursors.t1, cursors.t2};
    for (int i = 0; i < 2; ++i) {
        if (!times[i]) continue;
        const float d = std::abs(transform.screen_x(*times[i]) - pointer.x);
        // The strict comparison lets T1 win when both cursors are equally far away.
        if (d < nearest_distance) {
            nearest_distance = d;
            nearest = i;
        }
    }
    // Taken before any cursor moves, so the return value describes the positions at the start of
    // the call.
    const bool near = nearest && nearest_distance <= kCursorGrabPoints;
    auto place = [&](int which) { (which == 0 ? cursors.t1 : cursors.t2) = t; };
    // A running drag comes first, so passing over the other cursor does not switch to it.
    if (cursors.dragging && pointer.held) {
        place(*cursors.dragging);
    } else if (pointer.pressed && near) {
        cursors.dragging = *nearest;
        place(*nearest);
    } else if (pointer.clicked && !near && !cursors.dragging) {
        if (!cursors.t1) {
            cursors.t1 = t;
        } else if (!cursors.t2) {
            cursors.t2 = t;
        } else {
            // With both cursors set, a click away from them moves T1 and leaves T2 in place.
            cursors.t1 = t;
        }
    }
    return near;
}

}  // namespace narvo::plot
