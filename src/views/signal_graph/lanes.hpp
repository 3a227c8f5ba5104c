#pragma once

// The stacked lanes' rules: one lane per visible signal, top to bottom in the
// graph's order, sharing the height above the time axis strip equally but
// never lower than 24 points (lanes that do not fit reach past the area's
// bottom); their value axes in a column at the left, as wide as
// stacked_axis_column_width gives, and their frames beside it at least the
// minimum plot width wide (reaching past the area's right edge when it is
// narrower); the time axis under the last lane alone; and the value range
// each lane shows.

#include <cstddef>

#include "plot/view.hpp"
#include "views/signal_graph/metrics.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

inline constexpr float kMinLaneHeight = 24.0F;

// Where the lanes of a plot area go.
struct LaneLayout {
    plot::Rect area;  // the plot area the lanes fill
    float time_strip_height = 0.0F;
    std::size_t count = 0;
    float lane_height = 0.0F;  // each lane's band
    float frames_x0 = 0.0F;    // the lanes' frames, right of the axis column
    float frames_x1 = 0.0F;
};
// The layout of `count` lanes in `area` with a time axis strip
// `time_strip_height` high under the last one.
LaneLayout lay_out_lanes(const plot::Rect& area, std::size_t count, float time_strip_height, const GraphUiMetrics& metrics);

// One lane's rectangles.
struct Lane {
    plot::Rect band;         // across the area; the last lane's takes the time axis strip under it too
    plot::Rect frame;        // where its line is drawn, 4 points below the band's top
    plot::Rect axis_column;  // its value axis, left of the frame
    bool last = false;       // the time axis is drawn under this lane
};
Lane lane_at(const LaneLayout& layout, std::size_t index);

// The lanes' frames together: where the pointer hovers the lanes.
plot::Rect lane_frames(const LaneLayout& layout);
// The time axis strip: under the last lane's frame down to the area's bottom.
plot::Rect lanes_time_strip(const LaneLayout& layout);

// The range a lane's frame spans for its values drawn normalised over the
// lane's value range (clamped to 0..1, a flat range at 0.5): 0 lies 8 %
// above the lane's bottom and 1 8 % below its top.
plot::Range lane_drawn_range();
// The value at `fraction` (0 bottom, 1 top) of a lane's height for its value range.
double lane_value_at(plot::Range values, double fraction);

// The value range a lane shows: the one the user zoomed or panned it to
// (kept until Fit), else its signal's whole value range (the extremes of its
// drawing buffer when it has none) with room around it, else 0..1.
plot::Range lane_value_range(const LaneRanges& kept, const PlottedSignal& signal);

}  // namespace narvo
