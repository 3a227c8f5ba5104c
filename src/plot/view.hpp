#pragma once

// Headless side of the plot widget: the mapping between plot and screen
// coordinates, zoom and pan of an axis range, value-range padding and
// normalisation, the sample-marker decision, snapping the pointer to the
// nearest drawn sample and the two delta-time cursors.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "plot/reduce.hpp"

namespace narvo::plot {

using Range = std::pair<double, double>;

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    [[nodiscard]] float width() const { return x1 - x0; }
    [[nodiscard]] float height() const { return y1 - y0; }
    [[nodiscard]] bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct Bounds {
    Range x{0.0, 1.0};
    Range y{0.0, 1.0};
};

// Plot <-> screen inside a frame rectangle (screen y grows downwards).
struct Transform {
    Rect frame;
    Bounds bounds;

    [[nodiscard]] float screen_x(double t) const;
    [[nodiscard]] float screen_y(double v) const;
    [[nodiscard]] double plot_x(float px) const;
    [[nodiscard]] double plot_y(float py) const;
};

// Wheel zoom: 0.82 ^ clamp(|u| / 80, 0.25, 6), inverted when u <= 0 (zoom out).
double wheel_zoom_factor(float wheel_points);
// Drag zoom on an axis: clamp(1 + |c| / 180, 1.01, 4) ^ -sign(c) (up or right zooms in).
double drag_zoom_factor(float drag_points);
// The range scaled by `factor` around `center`.
Range zoom_range(Range range, double center, double factor);
// The range moved against a drag of `drag_points` across an axis `length` points long.
Range pan_range(Range range, float drag_points, float length);

// A lane's value range zoomed by the wheel about its middle: the half span
// (at least the smallest double step, then at least 1e-9) times the wheel factor.
Range zoom_lane_range(Range range, float wheel_points);
// A lane's value range moved by the wheel: both ends by |span| x wheel / 320.
Range pan_lane_range(Range range, float wheel_points);

// A fitted value range with room around it: a flat range widens by
// max(|min|, 1) x 5 % per side, any other by 6 % of its span per side.
Range pad_value_range(Range range);
// The padded range of a signal's values for a normalised plot: its own value
// range, else the extremes of its points; (0, 1) when not finite.
Range normalization_range(std::optional<Range> value_range, std::span<const Point> points);
// A value mapped into 0..1 over `range` (0.5 for a flat range).
double normalize(double value, Range range);

// Sample markers: shown from 6 points per sample, kept down to 3.
bool markers_visible(bool shown_before, float frame_width, std::size_t points_in_view);
// Points of a time-sorted list with low <= t <= high.
std::size_t points_in_range(std::span<const Point> points, Range range);

// One drawn series for snapping: its points and, in a normalised plot, the
// range it is normalised over.
struct SnapSeries {
    std::span<const Point> points;
    std::optional<Range> normalized_over;
};
struct SnapHit {
    std::size_t series = 0;
    double time = 0.0;
    double drawn_value = 0.0;
    double raw_value = 0.0;
    float distance_squared = 0.0F;
};
// The snap radius of the shared and overlay plots and of the stacked lanes (points).
inline constexpr float kSnapRadiusPoints = 10.0F;
inline constexpr float kLaneSnapRadiusPoints = 12.0F;
// The drawn sample nearest to (time, value) within `radius` points on screen,
// looking at the 3 samples before the time and the first 4 from it in each
// series (seven at most); first found
// wins ties.
std::optional<SnapHit> find_nearest_sample(const Transform& transform, std::span<const SnapSeries> series, double time,
                                           double value, float radius = kSnapRadiusPoints);

// Two delta-time cursors, T1 and T2, and the one being dragged.
struct DeltaCursors {
    std::optional<double> t1;
    std::optional<double> t2;
    std::optional<int> dragging;  // 0 = T1, 1 = T2

    friend bool operator==(const DeltaCursors&, const DeltaCursors&) = default;
};
// Pointer input of one frame for the cursors.
struct CursorPointer {
    bool hovered = false;
    std::optional<double> time;  // hover time (s), snapped
    float x = 0.0F;              // pointer x on screen
    bool pressed = false;        // primary button went down this frame
    bool held = false;
    bool released = false;
    bool clicked = false;
};
// Moves, drags or places the cursors; returns whether a cursor lies within 8
// points of the pointer.
bool handle_delta_cursors(const Transform& transform, const CursorPointer& pointer, DeltaCursors& cursors);

}  // namespace narvo::plot
