#pragma once

// The numbers behind drawing one running widget: its scales from the size it
// is drawn at, its frame, the gauge's fraction and radius, the status lamp,
// the line's ends and dash pieces, the heart outline, the result table's grid
// and marked cells, and the value texts. Non-finite inputs fall back to a bound, never to NaN.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_builder/widget.hpp"
#include "views/app_builder/runtime_layout.hpp"

namespace narvo {

struct GuiWidgetScales {
    float automatic = 1.0F;  // min(w / 160, h / 60) held to 0.65..3.2
    float font = 1.0F;       // font_scale x automatic, held to 0.45..4
    float visual = 1.0F;     // visual_scale x automatic, held to 0.45..4
};
GuiWidgetScales gui_widget_scales(float width, float height, const GuiWidgetStyle& style);

// base x scale held to lo..hi.
float gui_scaled_size(float base, float scale, float lo, float hi);

// The border's width: border_width held to 1..10.
float gui_border_width(const GuiWidgetStyle& style);
// The rectangle a frame fills and strokes: shrunk by the border width + 0.5 when a border colour is set.
GuiRect gui_frame_rect(const GuiRect& widget, const GuiWidgetStyle& style);

// (value - min) / (max - min) held to 0..1; 0 unless min < max.
float gui_gauge_fraction(double value, double min, double max);
float gui_gauge_radius(float width, float height, float visual);
float gui_status_lamp_radius(float height, float visual);

// The gauge label's top above the centre: 14 at the nominal size, more when
// a larger label would otherwise reach the track (its outer edge 1.25 x visual
// past the radius), so the label always clears the arc by 1.75.
float gui_gauge_label_rise(float radius, float label_height, float visual);
// The value text's bottom above the centre: 2 x visual, clearing the hub as it grows.
float gui_gauge_value_rise(float visual);

// A Button's label size: the scaled size, raised toward the window's own text
// size `body` as far as the label still fits the button's inner area.
float gui_button_label_size(float scaled, float body, float label_width_at_body, float inner_width, float inner_height);

// "73.5": one decimal.
std::string gui_gauge_value_text(double value);
// "3.14 V": two decimals, a space and the unit.
std::string gui_metric_value_text(double value, const std::string& unit);

struct GuiPoint {
    float x = 0.0F;
    float y = 0.0F;
    friend bool operator==(const GuiPoint&, const GuiPoint&) = default;
};

struct GuiLineGeometry {
    GuiPoint start;
    GuiPoint end;
    GuiPoint direction;  // unit, start to end
    float length = 0.0F;
};
// The line through the rectangle's centre at `rotation_deg` (clockwise on screen),
// as long as the rectangle's longer side less twice the stroke (at least 1).
GuiLineGeometry gui_line_geometry(const GuiRect& rect, float stroke_width, float rotation_deg);
// The drawn stretches (from, to) along a segment of `length`, from its start.
std::vector<std::pair<float, float>> gui_line_pieces(float length, GuiLineStyle style);
// The size of a line end: 3.5 x stroke held to 7..22.
float gui_line_end_size(float stroke_width);

// The heart's closed outline in `rect`: 48 points and the first again.
std::vector<GuiPoint> gui_heart_points(const GuiRect& rect);

struct GuiTableGeometry {
    std::size_t columns = 1;    // at least 1
    std::size_t grid_rows = 2;  // the header and the data rows
    float content_width = 0.0F;
    float body_height = 0.0F;
    bool scrolls = false;  // wider than the widget
};
// The result table's grid in a widget of `width` x `height`; a scroll bar
// of `scrollbar_size` is taken from the height when the columns are wider.
GuiTableGeometry gui_table_geometry(const GuiResultTable& table, float width, float height, float scrollbar_size);
// Where grid line `index` of `count` + 1 lies across `extent`: evenly spaced,
// the last one pixel inside the far edge so that it is not cut off there.
float gui_grid_line_offset(std::size_t index, std::size_t count, float extent);

// How a data cell's text is coloured: "OK" and "NG" stand out only in the
// table's last column; every other cell is plain.
enum class GuiTableCellMark : std::uint8_t { Plain, Ok, Ng };
GuiTableCellMark gui_table_cell_mark(std::size_t column, std::size_t columns, std::string_view text);

}  // namespace narvo
