/*
 * Holds the measures for drawing the lookup popup as one plain value, with a default for each
 * field, so that a set is complete before anything is loaded into it.
 */
#pragma once

// The metrics of the prompt bar's lookup popup (section "ai_prompt" of
// config/ui_layout.json). Lengths are in points.

#include <cstdint>

namespace narvo {

struct AiPromptMetrics {
    float lookup_popup_offset_x = 0.0f;
    float lookup_popup_gap_y = 4.0f;
    float lookup_popup_width_adjust = 0.0f;
    float lookup_popup_height_adjust = 0.0f;
    float lookup_popup_corner_radius = 6.0f;
    float lookup_popup_inner_margin = 4.0f;
    float lookup_popup_header_height = 20.0f;
    float lookup_popup_row_height = 28.0f;
    float lookup_popup_min_inner_width = 120.0f;
    std::uint8_t lookup_popup_border_gray = 150;
    // A count of rows, unlike the float fields around it.
    std::uint64_t lookup_popup_max_results = 8;
    float lookup_popup_header_font_size = 11.0f;
    float lookup_popup_header_detail_offset_x = 18.0f;
    float lookup_popup_title_font_size = 12.5f;
    float lookup_popup_detail_font_size = 10.5f;
    bool lookup_popup_auto_row_height = true;
    float lookup_popup_row_rounding = 4.0f;
    float lookup_popup_text_offset_x = 8.0f;
    float lookup_popup_title_offset_y = 4.0f;
    float lookup_popup_detail_offset_y = 17.0f;
    // Compares field by field and exactly, floats included; a field added above takes part without
    // a change here.
    friend bool operator==(const AiPromptMetrics&, const AiPromptMetrics&) = default;
};

}  // namespace narvo
