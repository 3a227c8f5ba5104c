#pragma once

// The window's colours by name: one home for every colour that the tabs and
// the window parts draw with besides the theme's own. All are fixed but the
// fill behind a selected row, which each view's metrics set.

#include <array>
#include <cstddef>
#include <cstdint>

#include "widgets/metrics.hpp"

namespace narvo {

// Red, green, blue and alpha (not premultiplied), 0 to 255 each.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A colour that differs between the light and the dark theme.
struct ThemedRgba {
    Rgba light;
    Rgba dark;

    [[nodiscard]] constexpr Rgba in(bool dark_theme) const { return dark_theme ? dark : light; }
};

namespace palette {

// Plain colours.
inline constexpr Rgba white{255, 255, 255};
inline constexpr Rgba black{0, 0, 0};
inline constexpr Rgba transparent{0, 0, 0, 0};

// The buttons, frames and hand-drawn tables of the tabs and their dialogs.
inline constexpr Rgba button_fill{245, 245, 245};
inline constexpr Rgba button_on_fill{218, 235, 248};     // on, open, ticked or confirming
inline constexpr Rgba button_hover_fill{235, 242, 248};  // a hand-drawn row button under the pointer
inline constexpr Rgba outline{165, 165, 165};            // buttons, framed fields and search boxes
inline constexpr Rgba delete_outline{160, 160, 160};     // a row's delete button
inline constexpr Rgba grid{205, 205, 205};               // the cell lines of a hand-drawn table
inline constexpr Rgba field_active_outline{40, 40, 40};  // a cell's text field while it is edited
inline constexpr Rgba field_hover_outline{130, 130, 130};
inline constexpr Rgba tick_box_fill{232, 232, 232};
inline constexpr Rgba tick_box_hover_fill{220, 220, 220};
inline constexpr Rgba tick_box_outline{60, 60, 60};
inline constexpr Rgba tick{55, 55, 55};

// The top panel and the windows outside the tabs.
inline constexpr Rgba open_fill{190, 220, 245};  // a button whose popup is open; a suggested action
inline constexpr Rgba accent_text{20, 72, 110};  // text on the open fill and on the focused tab
inline constexpr Rgba focus{80, 170, 230};       // the focused tab's outline, a drop target, busy activity
inline constexpr Rgba idle_activity{90, 180, 120};
inline constexpr Rgba alert_error{225, 75, 75};  // a notification, an update or an input problem
inline constexpr Rgba alert_error_tint{225, 75, 75, 28};  // the fill of a button that asks for attention
inline constexpr Rgba alert_warning{235, 155, 35};
inline constexpr Rgba success{70, 190, 105};
inline constexpr Rgba ready{34, 197, 94};        // a hardware input that can run
inline constexpr Rgba caution{234, 179, 8};      // a hardware input that needs a look
inline constexpr Rgba danger_text{230, 80, 80};  // the label of a button that removes

// The dock area.
inline constexpr Rgba focused_tab_fill{185, 225, 255};
inline constexpr Rgba dragged_tab_fill{185, 225, 255, 230};
inline constexpr Rgba drop_preview_fill{80, 170, 230, 60};
inline constexpr Rgba drop_preview_outline{80, 170, 230, 200};
inline constexpr Rgba close_hover{200, 40, 40};

// The workspaces bar, beside the workspaces' own colours.
inline constexpr Rgba workspace_label{180, 180, 180};  // the bar's label and an idle tab's name
inline constexpr Rgba workspace_tab_fill{35, 35, 35};
inline constexpr Rgba workspace_tab_hover_fill{78, 78, 78};
inline constexpr Rgba workspace_tab_outline{60, 60, 60};
inline constexpr Rgba active_workspace_hover_fill{238, 248, 255};
inline constexpr Rgba active_workspace_hover_outline{120, 120, 120};

// Texts by meaning.
inline constexpr Rgba error_text{255, 0, 0};  // errors and error counts
inline constexpr Rgba warning_text{255, 165, 0};
inline constexpr Rgba failure_text{255, 128, 128};  // a background job that failed
inline constexpr Rgba input_error_text{191, 26, 26};
inline constexpr Rgba script_text{80, 130, 190};
inline constexpr Rgba transmitted_text{90, 170, 255};
inline constexpr Rgba xcp_text{30, 160, 85};
inline constexpr Rgba link_text{26, 102, 230};
inline constexpr Rgba time_text{160, 160, 160};
inline constexpr Rgba caution_text{190, 110, 20};  // read before going on: an external AI's context, a setting to check
inline constexpr Rgba source_warning_text{190, 90, 40};  // a Log Stream that cannot arm yet
inline constexpr Rgba source_remove_outline{160, 160, 160};  // a Source Log row's remove button
inline constexpr Rgba source_error_text{190, 60, 40};    // Source Logs that could not be read

// The Log Monitor's scrollbar.
inline constexpr Rgba scrollbar_track{235, 235, 235};
inline constexpr Rgba scrollbar_thumb{175, 175, 175};
inline constexpr Rgba scrollbar_thumb_active{140, 140, 140};

// The Signal Tree.
inline constexpr Rgba plotted_message_fill{165, 220, 248};
inline constexpr Rgba search_mark_fill{255, 255, 0};
inline constexpr ThemedRgba search_focus{{0, 83, 125}, {255, 255, 255}};
inline constexpr ThemedRgba drag_preview_fill{{250, 250, 250, 220}, {34, 38, 43, 220}};
inline constexpr ThemedRgba drag_preview_text{{30, 30, 30, 235}, {245, 245, 245, 235}};

// The Signal Graph.
inline constexpr Rgba cursor_t1{80, 170, 95};
inline constexpr Rgba cursor_t2{235, 145, 70};
inline constexpr Rgba log_marker{80, 190, 255};
inline constexpr ThemedRgba hover_line{{0, 0, 0, 175}, {234, 234, 234, 210}};  // premultiplied, as the crosshair blends it
inline constexpr Rgba dragged_row{240, 142, 58};
inline constexpr Rgba drop_line{47, 132, 177};
// The stacked lanes' lines: the outer and inner lane boundaries across the
// plot, a lane's bottom across the axis column, the column's right edge.
inline constexpr ThemedRgba lane_outer_separator{{140, 140, 140}, {100, 100, 100}};
inline constexpr ThemedRgba lane_inner_separator{{70, 70, 70}, {180, 180, 180}};
inline constexpr ThemedRgba lane_axis_separator{{205, 205, 205}, {60, 60, 60}};
inline constexpr Rgba lane_axis_edge{150, 150, 150};

// The Transmit tab's message list and the DBC editor's tables.
inline constexpr Rgba transmit_selected_row{125, 200, 245};
inline constexpr Rgba dbc_selected_row{135, 205, 245};
inline constexpr Rgba send_icon{245, 100, 55};
inline constexpr Rgba noted_number{211, 47, 47};  // the number of a row with a note
inline constexpr Rgba noted_number_hover{183, 28, 28};
inline constexpr Rgba selected_number{0, 76, 153};
inline constexpr Rgba selected_number_hover{0, 51, 102};
inline constexpr Rgba number_hover{0, 100, 220};

// Hand-drawn frames and pick lists of the tabs.
inline constexpr Rgba frame_fill{252, 252, 252};     // a framed list, a lookup popup
inline constexpr Rgba header_fill{235, 235, 235};    // a hand-drawn table's header cells
inline constexpr Rgba pick_row_fill{250, 250, 250};  // a row of a pick list with a tick box
inline constexpr Rgba pick_row_outline{185, 185, 185};
inline constexpr Rgba pick_box_outline{120, 120, 120};
inline constexpr Rgba pick_tick{40, 120, 180};
inline constexpr Rgba pick_row_text{35, 35, 35};

// The AI Assistant's "#m:"/"#s:" lookup popup.
inline constexpr Rgba lookup_header_text{47, 132, 177};
inline constexpr Rgba lookup_highlight_fill{218, 236, 246};

// The DBC editor's search matches: black on light yellow.
inline constexpr Rgba dbc_search_match_fill{255, 245, 120};

// The Signal Graph's value tiles.
inline constexpr ThemedRgba value_tile_fill{{255, 255, 255}, {0, 0, 0}};
inline constexpr ThemedRgba value_tile_text{{25, 25, 25}, {235, 235, 235}};
inline constexpr ThemedRgba value_tile_weak_text{{95, 95, 95}, {170, 170, 170}};
inline constexpr ThemedRgba value_tile_scope_fill{{255, 255, 255}, {20, 20, 20}};  // the scope button not chosen
inline constexpr ThemedRgba value_tile_scope_outline{{120, 120, 120}, {205, 205, 205}};
inline constexpr Rgba value_tile_scope_on_fill{145, 205, 245};  // the scope chosen
inline constexpr Rgba value_tile_scope_on_outline{70, 145, 205};

// The Calibration tab.
inline constexpr Rgba calibration_field_fill{230, 230, 230};  // a shown value and an unchosen radix, light theme
inline constexpr ThemedRgba calibration_field_outline{{115, 115, 115}, {165, 165, 165}};
inline constexpr Rgba search_clear_glyph{60, 60, 60};

// The Script tab.
inline constexpr Rgba script_error{210, 70, 60};
inline constexpr Rgba script_pass{60, 150, 80};
inline constexpr Rgba script_box_outline{190, 190, 190};
inline constexpr Rgba script_header_line{155, 155, 155};
inline constexpr Rgba script_section_shown{210, 235, 250};
inline constexpr Rgba script_section_hovered{240, 246, 250};
inline constexpr Rgba script_comment{20, 135, 55};
inline constexpr Rgba script_current_match{255, 214, 120};
inline constexpr Rgba script_other_match{255, 244, 160};
inline constexpr Rgba script_armed_name{40, 150, 70};
inline constexpr Rgba script_glyph{70, 70, 70};

// The App Builder's editor: dark tiles and nodes on light canvases.
inline constexpr Rgba builder_selected_fill{45, 70, 95};        // a selected tile or node
inline constexpr Rgba builder_outline{86, 94, 104};             // a tile's or node's outline, a tile table's lines
inline constexpr Rgba builder_selected_outline{120, 180, 240};  // a selected or linking node, an output dot
inline constexpr Rgba builder_input_dot{82, 120, 150};
inline constexpr Rgba builder_badge{165, 180, 196};     // a tile's badge, a node's title
inline constexpr Rgba builder_card_text{235, 240, 246};  // the text on tiles and nodes
inline constexpr Rgba builder_shape_outline{40, 60, 78};  // a Shape or Line in edit mode
inline constexpr Rgba builder_disabled_node_fill{48, 38, 38};
// A node's fill by block kind, in the kinds' declared order.
inline constexpr std::array<Rgba, 16> builder_node_fills{{{28, 58, 44},
                                                          {40, 48, 58},
                                                          {30, 58, 68},
                                                          {34, 54, 62},
                                                          {42, 52, 38},
                                                          {58, 50, 30},
                                                          {44, 42, 48},
                                                          {46, 40, 54},
                                                          {40, 44, 48},
                                                          {38, 46, 50},
                                                          {38, 46, 50},
                                                          {46, 40, 54},
                                                          {44, 42, 48},
                                                          {44, 42, 48},
                                                          {44, 42, 48},
                                                          {68, 40, 40}}};
// A tile's fill by widget kind, in the kinds' declared order (Shape and Line draw none).
inline constexpr std::array<Rgba, 11> builder_tile_fills{{{39, 47, 55},
                                                          {44, 42, 48},
                                                          {42, 50, 42},
                                                          {42, 48, 58},
                                                          {40, 44, 48},
                                                          {48, 44, 38},
                                                          {37, 48, 54},
                                                          {38, 44, 50},
                                                          transparent,
                                                          {42, 46, 50},
                                                          transparent}};
// A status light's tile fill and lamp by state: Idle, Running, Pass, Fail.
inline constexpr std::array<Rgba, 4> builder_status_tile_fills{{{40, 44, 48}, {58, 47, 28}, {28, 52, 38}, {58, 34, 34}}};
inline constexpr std::array<Rgba, 4> builder_status_lamps{{{140, 150, 160}, {245, 190, 75}, success, alert_error}};
inline constexpr Rgba builder_table_header_fill{54, 64, 74};
inline constexpr Rgba builder_progress_track{32, 38, 44};
inline constexpr Rgba builder_progress_bar{80, 160, 220};
inline constexpr Rgba builder_resize_grip{120, 130, 140};
inline constexpr Rgba builder_marquee{80, 150, 220};
inline constexpr Rgba builder_marquee_fill{80, 150, 220, 32};
inline constexpr Rgba builder_hint_text{130, 145, 160};
inline constexpr Rgba builder_logic_accent{112, 145, 92};
inline constexpr Rgba builder_logic_canvas_fill{246, 245, 239};
inline constexpr Rgba builder_layout_accent{78, 139, 181};
inline constexpr Rgba builder_layout_title{75, 98, 116};
inline constexpr Rgba builder_link{92, 150, 210};
inline constexpr Rgba builder_selected_link{100, 180, 240};
inline constexpr Rgba builder_yes_link{82, 180, 110};
inline constexpr Rgba builder_no_link{220, 90, 80};
inline constexpr Rgba builder_splitter{150, 150, 150};
inline constexpr Rgba builder_splitter_hot{90, 145, 190};
inline constexpr Rgba builder_ready_text{70, 165, 95};
inline constexpr Rgba builder_issue_text{220, 95, 80};
inline constexpr Rgba builder_guide_notice{40, 140, 210};
inline constexpr Rgba builder_alert{220, 53, 69};  // Stop, Disable, a paste that failed, a range to mend
inline constexpr Rgba builder_play{46, 125, 50};
inline constexpr Rgba builder_enable{40, 180, 80};
inline constexpr ThemedRgba builder_title_field_outline{{145, 155, 165}, {105, 120, 135}};

// The App Builder's running widgets.
inline constexpr Rgba builder_status_idle{130, 130, 130};
inline constexpr Rgba builder_status_running{70, 150, 230};
inline constexpr Rgba builder_status_pass{70, 180, 95};
inline constexpr Rgba builder_status_fail{220, 75, 70};
inline constexpr Rgba builder_gauge_track{55, 65, 75};
inline constexpr Rgba builder_gauge_arc{0, 191, 255};
inline constexpr Rgba builder_gauge_needle{255, 90, 90};
inline constexpr Rgba builder_gauge_hub_fill{30, 34, 40};
inline constexpr Rgba builder_gauge_hub_outline{200, 200, 200};
inline constexpr Rgba builder_cell_ok{46, 160, 90};
inline constexpr Rgba builder_cell_ng{220, 70, 70};

// The workspaces' colours, by position; they repeat after the eighth.
inline constexpr std::array<Rgba, 8> workspace_colors{{{47, 132, 177},
                                                        {63, 168, 92},
                                                        {230, 140, 60},
                                                        {160, 100, 200},
                                                        {232, 205, 38},
                                                        {220, 68, 68},
                                                        {35, 190, 210},
                                                        {220, 80, 165}}};

}  // namespace palette

// The colour of the workspace at `position` (from 0).
Rgba workspace_color(std::size_t position);

// The fill behind a selected table row of a view: its metrics' selected_fill.
Rgba selection_fill(const ViewUiMetrics& metrics);

}  // namespace narvo
