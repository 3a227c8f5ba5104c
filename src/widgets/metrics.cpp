/*
 * Builds the default layout of each view from six sizes, leaving the other metrics at their member
 * defaults.
 */
#include "widgets/metrics.hpp"

namespace narvo {

namespace {

// Six floats in a row: a swapped pair still compiles, so check the order at each call.
ViewUiMetrics view_with(float preview_width, float preview_height, float toolbar_height, float side_panel_width,
                        float detail_panel_height, float table_row_height) {
    ViewUiMetrics m;
    m.preview_width = preview_width;
    m.preview_height = preview_height;
    m.toolbar_height = toolbar_height;
    m.side_panel_width = side_panel_width;
    m.detail_panel_height = detail_panel_height;
    m.table_row_height = table_row_height;
    return m;
}

}  // namespace

ViewUiMetrics ViewUiMetrics::signal_tree_defaults() {
    ViewUiMetrics m = view_with(760, 430, 32, 0, 0, 24);
    // Replaces the member default 218, 236, 246 with a greener fill.
    m.selected_fill_r = 190;
    m.selected_fill_g = 235;
    m.selected_fill_b = 205;
    return m;
}
// These numbers equal the member defaults, so a change to either makes them differ.
ViewUiMetrics ViewUiMetrics::log_monitor_defaults() { return view_with(820, 430, 32, 0, 0, 22); }
ViewUiMetrics ViewUiMetrics::transmit_defaults() { return view_with(820, 470, 34, 0, 150, 28); }
ViewUiMetrics ViewUiMetrics::script_defaults() { return view_with(820, 470, 34, 250, 0, 28); }
ViewUiMetrics ViewUiMetrics::app_builder_defaults() { return view_with(860, 500, 34, 220, 0, 26); }

}  // namespace narvo
