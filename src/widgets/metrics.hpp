#pragma once

#include <cstdint>

namespace narvo {

// Layout metrics of a view: one section of config/ui_layout.json each. The
// member defaults are the per-key defaults; each view's section default is
// given by its factory below. A view reads only the keys its drawing names:
// the Log Monitor, Signal Tree and Transmit tabs their toolbar, header and row
// heights, the Log Monitor and the Signal Tree also the selected fill (behind
// a selected row, behind a plotted signal), the Console the Transmit section's
// toolbar height.
struct ViewUiMetrics {
    float preview_width = 820.0f;
    float preview_height = 430.0f;
    float outer_margin = 8.0f;
    float toolbar_height = 32.0f;
    float side_panel_width = 0.0f;
    float detail_panel_height = 0.0f;
    float table_header_height = 24.0f;
    float table_row_height = 22.0f;
    float item_spacing = 6.0f;
    float corner_radius = 4.0f;
    std::uint8_t border_gray = 170;
    std::uint8_t panel_fill_gray = 248;
    std::uint8_t header_fill_gray = 235;
    std::uint8_t selected_fill_r = 218;
    std::uint8_t selected_fill_g = 236;
    std::uint8_t selected_fill_b = 246;
    float body_font_size = 12.0f;
    float small_font_size = 10.5f;
    friend bool operator==(const ViewUiMetrics&, const ViewUiMetrics&) = default;

    static ViewUiMetrics signal_tree_defaults();
    static ViewUiMetrics log_monitor_defaults();
    static ViewUiMetrics transmit_defaults();
    static ViewUiMetrics script_defaults();
    static ViewUiMetrics app_builder_defaults();
};

}  // namespace narvo
