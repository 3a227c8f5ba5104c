/*
 * Works out where stacked lanes, their axis columns and the shared time strip lie, and which
 * values each lane spans. One layout is computed for the area, and the other rectangles are
 * derived from it so that their edges agree. Values are drawn normalized in a range slightly wider
 * than 0..1, and lane_value_at undoes that margin to label heights.
 */
#include "views/signal_graph/lanes.hpp"

#include <algorithm>

namespace narvo {

namespace {

// The room right of the lanes' frames (points).
constexpr float kLanesRightMargin = 8.0F;
// The gap above a lane's frame within its band (points).
constexpr float kLaneFrameTopGap = 4.0F;
// The share of a lane's height left free below and above its values.
constexpr double kLaneValueMargin = 0.08;
constexpr double kLaneValueSpan = 1.0 - 2.0 * kLaneValueMargin;

}  // namespace

LaneLayout lay_out_lanes(const plot::Rect& area, std::size_t count, float time_strip_height, const GraphUiMetrics& metrics) {
    LaneLayout layout;
    layout.area = area;
    layout.time_strip_height = time_strip_height;
    layout.count = count;
    // Counting at least one share avoids a division by zero when no signal is visible.
    const std::size_t shares = std::max<std::size_t>(count, 1);
    layout.lane_height = std::max((area.height() - time_strip_height) / static_cast<float>(shares), kMinLaneHeight);
    const float axis_width = stacked_axis_column_width(metrics, area.width());
    layout.frames_x0 = area.x0 + axis_width;
    layout.frames_x1 = layout.frames_x0 + std::max(area.width() - axis_width, metrics.min_plot_width) - kLanesRightMargin;
    return layout;
}

Lane lane_at(const LaneLayout& layout, std::size_t index) {
    const float top = layout.area.y0 + layout.lane_height * static_cast<float>(index);
    Lane lane;
    lane.last = index + 1 == layout.count;
    lane.band = {layout.area.x0, top, layout.area.x1, top + layout.lane_height + (lane.last ? layout.time_strip_height : 0.0F)};
    lane.frame = {layout.frames_x0, top + kLaneFrameTopGap, layout.frames_x1, top + layout.lane_height};
    lane.axis_column = {layout.area.x0, top, lane.frame.x0, top + layout.lane_height};
    return lane;
}

plot::Rect lane_frames(const LaneLayout& layout) {
    return {layout.frames_x0, layout.area.y0, layout.frames_x1,
            layout.area.y0 + layout.lane_height * static_cast<float>(layout.count)};
}

plot::Rect lanes_time_strip(const LaneLayout& layout) {
    // Without lanes, index 0 still yields a frame as high as the single share, so the strip has a
    // place to start.
    const plot::Rect last = lane_at(layout, layout.count == 0 ? 0 : layout.count - 1).frame;
    return {last.x0, last.y1, last.x1, layout.area.y1};
}

plot::Range lane_drawn_range() {
    // 0.08 / 0.84 is about 0.095, so the range runs from -0.095 to 1.095 and 0 lands 8 % up its
    // length of 1.19.
    const double margin = kLaneValueMargin / kLaneValueSpan;
    return {-margin, 1.0 + margin};
}

double lane_value_at(plot::Range values, double fraction) {
    // For values 0 to 100, fraction 0.5 gives 50, while fractions 0 and 1 give about -9.5 and
    // 109.5, outside the range because of the margins.
    return values.first + (fraction - kLaneValueMargin) / kLaneValueSpan * (values.second - values.first);
}

plot::Range lane_value_range(const LaneRanges& kept, const PlottedSignal& signal) {
    if (const auto found = kept.find(signal.key); found != kept.end()) return found->second;
    if (signal.drawing == nullptr) return plot::normalization_range(signal.value_range, {});
    return plot::normalization_range(signal.value_range, *signal.drawing);
}

}  // namespace narvo
