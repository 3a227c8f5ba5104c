#pragma once

// The metrics of the Signal Graph (section "graph" of config/ui_layout.json).
// Lengths are in points; the axis fraction is of the lanes' area width.

#include <algorithm>

namespace narvo {

struct GraphUiMetrics {
    float sidebar_default_width = 560.0f;
    float toolbar_height = 32.0f;
    float toolbar_separator_spacing = 6.0f;
    float toolbar_button_height = 22.0f;
    float toolbar_side_margin = 6.0f;
    float toolbar_content_offset_y = 0.0f;
    float collapsed_sidebar_width = 0.0f;
    float min_sidebar_width = 260.0f;
    float sidebar_reserved_plot_width = 260.0f;
    float splitter_width = 8.0f;
    float min_plot_width = 240.0f;
    float stacked_axis_width = 75.0f;
    float stacked_axis_width_fraction = 0.22f;
    float stacked_axis_min_width = 86.0f;
    float stacked_separator_outer_width = 1.0f;
    float stacked_separator_inner_width = 0.8f;
    float stacked_axis_separator_width = 0.55f;
    float stacked_top_tick_label_offset = -2.5f;
    float stacked_bottom_tick_label_offset = -2.0f;
    friend bool operator==(const GraphUiMetrics&, const GraphUiMetrics&) = default;
};

// The width of the stacked lanes' axis column in an area `width` wide: the
// area's fraction, kept between `stacked_axis_width` and
// `stacked_axis_min_width`. The two are the column's bounds whichever is the
// larger (by default 75 and 86), so a file may give them in either order.
inline float stacked_axis_column_width(const GraphUiMetrics& m, float width) {
    const float low = std::min(m.stacked_axis_width, m.stacked_axis_min_width);
    const float high = std::max(m.stacked_axis_width, m.stacked_axis_min_width);
    return std::clamp(width * m.stacked_axis_width_fraction, low, high);
}

}  // namespace narvo
