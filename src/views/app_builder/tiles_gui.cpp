/*
 * Draws how widgets look on the editor's canvas, along with the canvas frame, the selection
 * marquee and the resize grip. A tile is built from the back forwards: card and outline, badge,
 * grip, then the content for the widget's kind. Scales worked out from the tile's size and style
 * drive the insets and text sizes, and most texts are placed by an anchor point plus an alignment
 * that the text function resolves against the measured text. Shapes and lines can also be drawn as
 * bare outlines without a card. Nothing here changes a widget; the code only adds to the draw list
 * it is given.
 */
#include "app_builder/editor_layout.hpp"
#include "app_builder/labels.hpp"
#include "views/app_builder/drawing.hpp"
#include "views/app_builder/widget_drawing.hpp"
#include "widgets/imgui_color.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>

namespace narvo {

namespace {

constexpr ImU32 kSelectedFill = to_imgui(palette::builder_selected_fill);
constexpr ImU32 kOutline = to_imgui(palette::builder_outline);
constexpr ImU32 kSelectedOutline = to_imgui(palette::builder_selected_outline);
constexpr ImU32 kBadge = to_imgui(palette::builder_badge);
constexpr ImU32 kTileText = to_imgui(palette::builder_card_text);
constexpr ImU32 kOutlineShape = to_imgui(palette::builder_shape_outline);

// A status light takes its card colour from its state; other kinds take theirs by their position
// in the variant. The colour table must therefore follow the order of the variant's alternatives.
ImU32 card_fill(const GuiWidgetKind& kind) {
    if (const auto* light = std::get_if<GuiStatusLight>(&kind)) {
        return to_imgui(palette::builder_status_tile_fills[static_cast<std::size_t>(light->state)]);
    }
    // Adding a widget kind without a colour stops the build here. The check covers the number of
    // entries, not their order.
    static_assert(palette::builder_tile_fills.size() == std::variant_size_v<GuiWidgetKind>);
    return to_imgui(palette::builder_tile_fills[kind.index()]);
}

ImU32 lamp(GuiStatusState state) {
    return to_imgui(palette::builder_status_lamps[static_cast<std::size_t>(state)]);
}

// The tile text point and alignment for the style's alignments.
struct TextPlace {
    // The anchor in screen points; which part of the text lands on it depends on the alignment.
    ImVec2 at;
    // The share of the text's width and height that lies before the anchor: 0 starts there, 0.5
    // centres, 1 ends there.
    ImVec2 align;
};

// Insets grow with the scale `s`. A tile from (0, 0) to (100, 60) at scale 1 has left 12, right
// 88, top 18 and bottom 54, so centred text is anchored at (50, 36). A negative `bottom_y` means
// the bottom is taken from the tile; otherwise it is used as a screen coordinate and not scaled.
TextPlace text_place(ImVec2 min, ImVec2 max, const GuiWidgetStyle& style, float s, float right_inset = 12.0F,
                     float bottom_y = -1.0F) {
    const float left = min.x + 12.0F * s;
    const float right = max.x - right_inset * s;
    const float top = min.y + 18.0F * s;
    const float bottom = bottom_y >= 0.0F ? bottom_y : max.y - 6.0F * s;
    TextPlace place;
    switch (style.horizontal_align) {
        case GuiHorizontalAlign::Left: place.at.x = left, place.align.x = 0.0F; break;
        case GuiHorizontalAlign::Center: place.at.x = (left + right) / 2.0F, place.align.x = 0.5F; break;
        case GuiHorizontalAlign::Right: place.at.x = right, place.align.x = 1.0F; break;
    }
    switch (style.vertical_align) {
        case GuiVerticalAlign::Top: place.at.y = top, place.align.y = 0.0F; break;
        case GuiVerticalAlign::Middle: place.at.y = (top + bottom) / 2.0F, place.align.y = 0.5F; break;
        case GuiVerticalAlign::Bottom: place.at.y = bottom, place.align.y = 1.0F; break;
    }
    return place;
}

// Rows share the height inside the tile, while columns keep their own width and are clipped at the
// right edge.
void draw_table(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiResultTable& table, float fs) {
    const ImVec2 inner_min(min.x + 8.0F, min.y + 8.0F);
    const ImVec2 inner_max(max.x - 8.0F, max.y - 8.0F);
    // Returns before the clip rectangle is pushed, so each push has its pop; it also keeps the row
    // height above zero.
    if (inner_max.x <= inner_min.x || inner_max.y <= inner_min.y) return;
    draw->PushClipRect(inner_min, inner_max, true);
    const float cw = std::clamp(table.column_width, 60.0F, 320.0F);
    // A table without columns is still drawn as one empty column.
    const std::size_t n = std::max<std::size_t>(table.columns.size(), 1);
    // Between 1 and 100 data rows: 0 becomes 1 and 500 becomes 100, which bounds the work done per
    // frame.
    const std::uint64_t rows = table.max_rows == 0 ? 1 : std::min<std::uint64_t>(table.max_rows, 100);
    const std::size_t grid_rows = 1 + static_cast<std::size_t>(rows);
    // The header counts as a row: 4 data rows in a height of 100 make 5 rows of 20 each.
    const float rh = (inner_max.y - inner_min.y) / static_cast<float>(grid_rows);
    const float width = static_cast<float>(n) * cw;
    draw->AddRectFilled(inner_min, ImVec2(inner_min.x + width, inner_min.y + rh), to_imgui(palette::builder_table_header_fill));
    // One line more than there are rows, to close the grid at the bottom; the columns below do the
    // same at the right.
    for (std::size_t i = 0; i <= grid_rows; ++i) {
        const float y = inner_min.y + static_cast<float>(i) * rh;
        draw->AddLine(ImVec2(inner_min.x, y), ImVec2(inner_min.x + width, y), kOutline);
    }
    for (std::size_t j = 0; j <= n; ++j) {
        const float x = inner_min.x + static_cast<float>(j) * cw;
        draw->AddLine(ImVec2(x, inner_min.y), ImVec2(x, inner_max.y), kOutline);
    }
    const float size = std::clamp(9.5F * fs, 7.0F, 22.0F);
    // `row` counts in row heights from the top of the grid. The header's middle is 0.5 and data
    // row 0 has its middle at 1.5, which is 30 points down when rows are 20 high.
    const auto centre = [&](std::size_t column, float row) {
        return ImVec2(inner_min.x + (static_cast<float>(column) + 0.5F) * cw, inner_min.y + row * rh);
    };
    for (std::size_t j = 0; j < table.columns.size(); ++j)
        draw_gui_text_at(draw, size, centre(j, 0.5F), {0.5F, 0.5F}, kTileText, table.columns[j]);
    // Rows beyond the grid are left out, and a grid with more lines than data keeps the rest
    // blank.
    const std::size_t shown = std::min(grid_rows - 1, table.rows.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& cells = table.rows[i];
        // Cells beyond the last column are skipped, and a short row leaves its remaining columns
        // empty.
        for (std::size_t j = 0; j < std::min(cells.size(), n); ++j)
            draw_gui_text_at(draw, size, centre(j, static_cast<float>(i) + 1.5F), {0.5F, 0.5F}, kTileText, cells[j]);
    }
    draw->PopClipRect();
}

}  // namespace

// Two parallel diagonals, 8 and 4 points each way, set 2 points in from the bottom right `corner`.
// Their size is fixed and does not follow the tile's scale.
void draw_gui_resize_grip(ImDrawList* draw, ImVec2 corner) {
    constexpr ImU32 kGrip = to_imgui(palette::builder_resize_grip);
    draw->AddLine(ImVec2(corner.x - 10.0F, corner.y - 2.0F), ImVec2(corner.x - 2.0F, corner.y - 10.0F), kGrip);
    draw->AddLine(ImVec2(corner.x - 6.0F, corner.y - 2.0F), ImVec2(corner.x - 2.0F, corner.y - 6.0F), kGrip);
}

// The first outline follows the whole canvas, which may be partly scrolled out of sight. The last
// one follows the part on show, one point inside it, so the accent frame stays visible at any
// scroll position.
void draw_gui_canvas_chrome(ImDrawList* draw, ImVec2 min, ImVec2 max, ImVec2 visible_min, ImVec2 visible_max, ImU32 fill,
                            ImU32 accent, const ViewUiMetrics& metrics) {
    // Caps the border's brightness: a setting of 200 is drawn as 155, and 90 stays 90.
    const int grey = std::min<int>(metrics.border_gray, 155);
    draw->AddRectFilled(min, max, fill, metrics.corner_radius);
    draw->AddRect(min, max, IM_COL32(grey, grey, grey, 255), metrics.corner_radius, 0, 1.5F);
    draw->AddLine(ImVec2(min.x + 1.0F, min.y + 1.0F), ImVec2(max.x - 1.0F, min.y + 1.0F), accent, 3.0F);
    draw->AddRect(ImVec2(visible_min.x + 1.0F, visible_min.y + 1.0F), ImVec2(visible_max.x - 1.0F, visible_max.y - 1.0F), accent,
                  metrics.corner_radius, 0, 1.5F);
}

// The two corners may come in either order, since a drag can go any way: from (80, 60) to (20, 90)
// gives the rectangle (20, 60) to (80, 90).
void draw_gui_marquee(ImDrawList* draw, ImVec2 a, ImVec2 b) {
    const ImVec2 min(std::min(a.x, b.x), std::min(a.y, b.y));
    const ImVec2 max(std::max(a.x, b.x), std::max(a.y, b.y));
    draw->AddRectFilled(min, max, to_imgui(palette::builder_marquee_fill), 2.0F);
    draw->AddRect(min, max, to_imgui(palette::builder_marquee), 2.0F);
}

// The text is measured without a width limit or wrapping, then moved back by its aligned share:
// text 40 wide, centred at x = 50, starts at 30. Passing the end pointer means the text needs no
// closing zero.
void draw_gui_text_at(ImDrawList* draw, float size, ImVec2 at, ImVec2 align, ImU32 colour, std::string_view text) {
    ImFont* font = ImGui::GetFont();
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, begin, end);
    draw->AddText(font, size, ImVec2(at.x - extent.x * align.x, at.y - extent.y * align.y), colour, begin, end);
}

void draw_gui_widget_tile(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiWidget& widget, bool selected) {
    // Selection replaces the kind's colour, and for a status light its state colour too; the lamp
    // still shows the state.
    draw->AddRectFilled(min, max, selected ? kSelectedFill : card_fill(widget.kind), 4.0F);
    draw->AddRect(min, max, selected ? kSelectedOutline : kOutline, 4.0F, 0, selected ? 2.0F : 1.0F);
    const GuiTileScales scales = gui_tile_scales({max.x - min.x, max.y - min.y}, widget.style.font_scale,
                                                 widget.style.visual_scale);
    const float s = scales.s;
    const float fs = scales.font;
    const float vs = scales.visual;
    // A table goes without a badge, as its grid begins 8 points inside the tile, where the badge
    // would stand.
    if (!std::holds_alternative<GuiResultTable>(widget.kind))
        draw_gui_text_at(draw, std::clamp(9.5F * fs, 7.0F, 28.0F), ImVec2(min.x + 14.0F * s, min.y + 5.0F * s), {0, 0}, kBadge,
                         gui_widget_badge(widget));
    draw_gui_resize_grip(draw, max);
    const float text_size = std::clamp(12.0F * fs, 8.0F, 42.0F);
    const TextPlace place = text_place(min, max, widget.style, s);
    const auto text = [&](std::string_view content) {
        draw_gui_text_at(draw, text_size, place.at, place.align, kTileText, content);
    };
    // A kind without a branch in this chain, such as a Shape or a Line, shows just its card, badge
    // and grip.
    if (const auto* button = std::get_if<GuiButton>(&widget.kind)) text(button->label);
    else if (const auto* toggle = std::get_if<GuiToggle>(&widget.kind)) text(toggle->label);
    else if (const auto* label = std::get_if<GuiLabel>(&widget.kind)) text(label->text);
    else if (const auto* textbox = std::get_if<GuiTextbox>(&widget.kind)) text(textbox->text);
    else if (const auto* metric = std::get_if<GuiMetric>(&widget.kind))
        text(fmt::format("{}: {:.1f} {}", metric->label, metric->value, metric->unit));
    else if (const auto* gauge = std::get_if<GuiGauge>(&widget.kind)) {
        const float w = max.x - min.x;
        const float h = max.y - min.y;
        const GuiGaugeLook look{kTileText, fs, vs, widget.style.accent_color};
        draw_gui_gauge(*draw, GuiPoint{(min.x + max.x) / 2.0F, max.y - 4.0F * s}, gui_gauge_radius(w, h, vs),
                       gui_gauge_fraction(gauge->value, gauge->min, gauge->max), gui_gauge_value_text(gauge->value), gauge->label, look);
    }
    else if (const auto* light = std::get_if<GuiStatusLight>(&widget.kind)) {
        const float h = max.y - min.y;
        // std::clamp needs its lower limit to be no greater than its upper one, so `lower` gives
        // way on low tiles. With visual scale 1, a height of 100 gives limits 5 and 22 and a
        // radius of 8; a height of 10 gives 2.2 for all three.
        const float upper = std::isfinite(0.22F * h) ? std::max(0.22F * h, 1.0F) : 5.0F;
        const float lower = std::min(upper, 5.0F);
        const float radius = std::isfinite(8.0F * vs) ? std::clamp(8.0F * vs, lower, upper) : lower;
        draw->AddCircleFilled(ImVec2(max.x - 15.0F * s, (min.y + max.y) / 2.0F), radius, lamp(light->state));
        // The wider right inset of 34 instead of 12 keeps the label clear of the lamp, whose
        // centre is 15 in from the right edge.
        const TextPlace lamp_place = text_place(min, max, widget.style, s, 34.0F);
        draw_gui_text_at(draw, text_size, lamp_place.at, lamp_place.align, kTileText, light->label);
    } else if (const auto* progress = std::get_if<GuiProgress>(&widget.kind)) {
        const float b = std::clamp(5.0F * vs, 4.0F, 18.0F);
        const float x0 = min.x + 8.0F * s;
        const float x1 = max.x - 8.0F * s;
        // At scale 1 the bar is 5 high, from 12 to 7 points above the tile's bottom edge. The
        // label's lower limit further down is 15 above it, leaving 3 points between text and bar.
        const float y0 = max.y - 7.0F * s - b;
        draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + b), to_imgui(palette::builder_progress_track), 2.0F);
        // The bar is held to 0..1 and stays empty for a value that is not finite. The text uses
        // the value as given, so 1.5 fills the bar and reads 150%.
        const float fraction = std::isfinite(progress->value) ? std::clamp(progress->value, 0.0F, 1.0F) : 0.0F;
        if (fraction > 0.0F)
            draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + (x1 - x0) * fraction, y0 + b), to_imgui(palette::builder_progress_bar), 2.0F);
        const TextPlace bar_place = text_place(min, max, widget.style, s, 12.0F, max.y - 10.0F * s - b);
        draw_gui_text_at(draw, std::clamp(11.0F * fs, 8.0F, 40.0F), bar_place.at, bar_place.align, kTileText,
                         fmt::format("{} {:.0f}%", progress->label, static_cast<double>(progress->value) * 100.0));
    } else if (const auto* table = std::get_if<GuiResultTable>(&widget.kind)) {
        draw_table(draw, min, max, *table, fs);
    }
}

void draw_gui_widget_outline(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiWidget& widget, bool selected) {
    if (selected) draw->AddRect(min, max, kSelectedOutline, 2.0F);
    if (const auto* shape = std::get_if<GuiShape>(&widget.kind)) {
        // Half the stroke plus one point, so that a stroke centred on the inset edge stays within
        // the widget. A stroke of 4 gives 3; a stroke below 1 counts as 1 and gives 1.5.
        const float inset = std::max(shape->stroke_width, 1.0F) / 2.0F + 1.0F;
        draw_gui_shape(*draw, GuiRect{min.x + inset, min.y + inset, max.x - inset, max.y - inset}, shape->shape,
                       shape->stroke_width, kOutlineShape);
    } else if (const auto* line = std::get_if<GuiLine>(&widget.kind)) {
        draw_gui_line(*draw, GuiRect{min.x, min.y, max.x, max.y}, *line, kOutlineShape);
    }
    draw_gui_resize_grip(draw, max);
}

}  // namespace narvo
