/*
 * Draws one widget into the current ImGui child window, which the caller has placed at the
 * widget's rectangle. draw_gui_widget turns that window into a WidgetArea, pushes the accent
 * colours, paints background and border, and then passes the area to the code for the widget's
 * kind. Buttons, toggles, input fields and progress bars are ImGui items placed by moving the
 * cursor; the other kinds are painted straight into a draw list at screen coordinates. Drawers
 * that push styles or change the window's font scale undo this before they return, since the next
 * steps share the same window.
 */
#include "views/app_builder/widget_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app_builder/values.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {

namespace {

constexpr ImU32 kStatusIdle = to_imgui(palette::builder_status_idle);
constexpr ImU32 kStatusRunning = to_imgui(palette::builder_status_running);
constexpr ImU32 kStatusPass = to_imgui(palette::builder_status_pass);
constexpr ImU32 kStatusFail = to_imgui(palette::builder_status_fail);
constexpr ImU32 kGaugeTrack = to_imgui(palette::builder_gauge_track);
constexpr ImU32 kGaugeArc = to_imgui(palette::builder_gauge_arc);
constexpr ImU32 kGaugeNeedle = to_imgui(palette::builder_gauge_needle);
constexpr ImU32 kGaugeHubFill = to_imgui(palette::builder_gauge_hub_fill);
constexpr ImU32 kGaugeHubOutline = to_imgui(palette::builder_gauge_hub_outline);
constexpr ImU32 kCellOk = to_imgui(palette::builder_cell_ok);
constexpr ImU32 kCellNg = to_imgui(palette::builder_cell_ng);

ImVec2 point(GuiPoint p) { return ImVec2(p.x, p.y); }

// Measures at an explicit size, without wrapping and regardless of the window's font scale.
// paint_text uses the same font and size, so positions worked out from this fit what is painted.
ImVec2 text_size(std::string_view text, float size) {
    return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList& painter, ImVec2 at, std::string_view text, float size, ImU32 color) {
    // An empty view may hold null pointers, so it is not passed on to ImGui.
    if (text.empty()) return;
    painter.AddText(ImGui::GetFont(), size, at, color, text.data(), text.data() + text.size());
}

// The text's top-left corner when its alignment point is (x, y).
ImVec2 aligned(float x, float y, ImVec2 size, GuiHorizontalAlign horizontal, GuiVerticalAlign vertical) {
    // For x = 100 and a text 40 wide, the left edge is 100 when aligned left, 60 when aligned
    // right and 80 when centred.
    const float left = horizontal == GuiHorizontalAlign::Left ? x : horizontal == GuiHorizontalAlign::Right ? x - size.x : x - size.x / 2.0F;
    const float top = vertical == GuiVerticalAlign::Top ? y : vertical == GuiVerticalAlign::Bottom ? y - size.y : y - size.y / 2.0F;
    return ImVec2(left, top);
}

// Chooses the alignment point that aligned() then works from. Between 6 and 94 the centre is 50,
// and a 40 wide text centred there starts at 30.
float pick_x(float left, float right, GuiHorizontalAlign align) {
    return align == GuiHorizontalAlign::Left ? left : align == GuiHorizontalAlign::Right ? right : (left + right) / 2.0F;
}
float pick_y(float top, float bottom, GuiVerticalAlign align) {
    return align == GuiVerticalAlign::Top ? top : align == GuiVerticalAlign::Bottom ? bottom : (top + bottom) / 2.0F;
}

// Lays the current window's font out at `size` points for the widgets the toolkit draws.
void use_font_size(float size) {
    // GetFontSize includes the current window scale, so the scale is reset before the ratio is
    // taken. With a base of 16, asking for 24 gives 1.5; without the reset, a second call for 24
    // would compute 24 / 24 = 1 and fall back to 16. Callers set the scale back to 1 when done.
    ImGui::SetWindowFontScale(1.0F);
    ImGui::SetWindowFontScale(size / ImGui::GetFontSize());
}

ImU32 status_color(GuiStatusState state) {
    switch (state) {
        case GuiStatusState::Idle: return kStatusIdle;
        case GuiStatusState::Running: return kStatusRunning;
        case GuiStatusState::Pass: return kStatusPass;
        case GuiStatusState::Fail: return kStatusFail;
    }
    // Reached just for a number outside the named states, which then shows as idle.
    return kStatusIdle;
}

// What the drawers for the single kinds share, worked out afresh by each draw_gui_widget call.
struct WidgetArea {
    // In screen coordinates, as draw lists and SetCursorScreenPos expect.
    GuiRect rect;
    // The font scale goes into text sizes, the visual one into lamp, gauge and bar sizes, and the
    // automatic one into a few fixed distances.
    GuiWidgetScales scales;
    // Already settled: the style's own colour, or the theme's text colour when the style has none.
    ImU32 text_color = 0;
};

// Paints its own border and background, because draw_gui_widget leaves both out for this kind.
// True in the frame of the click.
bool draw_button(const WidgetArea& area, const GuiButton& button, const GuiWidgetStyle& style) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    GuiRect rect = area.rect;
    if (style.border_color) {
        // With a styled border the button itself moves onto the frame rectangle, so that button
        // and border share their edges.
        rect = gui_frame_rect(area.rect, style);
        painter.AddRect(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), gui_paint_color(*style.border_color),
                        style.corner_radius, 0, gui_border_width(style));
    }
    // Counts the pushed colours, since the background is optional; the pop at the end must remove
    // exactly as many.
    int colors = 1;
    ImGui::PushStyleColor(ImGuiCol_Text, area.text_color);
    if (style.background_color) {
        ImGui::PushStyleColor(ImGuiCol_Button, gui_paint_color(*style.background_color));
        ++colors;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, style.corner_radius);
    // The theme's frame border is switched off when the style brings its own, otherwise two
    // borders would be drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, style.border_color ? 0.0F : ImGui::GetStyle().FrameBorderSize);
    // Read before use_font_size changes the scale: the label's width is measured at this size, and
    // both go together into the choice of the final label size.
    const float body = ImGui::GetFontSize();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    use_font_size(gui_button_label_size(gui_scaled_size(14.0F, area.scales.font, 9.0F, 48.0F), body, text_size(button.label, body).x,
                                        rect.width() - 2.0F * padding.x, rect.height() - 2.0F * padding.y));
    ImGui::SetCursorScreenPos(ImVec2(rect.min_x, rect.min_y));
    // The part from ## on is not shown but counts for the id, so a button with an empty label
    // still has one.
    const std::string label = button.label + "##button";
    // The widget's own `button` hides the kit's.
    const bool clicked =
        narvo::button(label.c_str(), given_panel_button(std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)));
    ImGui::SetWindowFontScale(1.0F);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(colors);
    return clicked;
}

// The checkbox writes the new state straight into the widget; the result tells the caller that it
// changed in this frame.
bool draw_toggle(const WidgetArea& area, GuiToggle& toggle) {
    // Must come before the measuring below, because both the box, which is one frame height wide,
    // and the label depend on the font size.
    use_font_size(gui_scaled_size(14.0F, area.scales.font, 9.0F, 48.0F));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float box = ImGui::GetFrameHeight();
    const ImVec2 label = ImGui::CalcTextSize(toggle.label.c_str());
    // A box of 20, a gap of 4 and a label of 56 make 80. Without a label the gap is dropped too,
    // so the lone box is centred exactly.
    const float width = box + (label.x > 0.0F ? style.ItemInnerSpacing.x + label.x : 0.0F);
    // Centres box and label in the area: 80 in a width of 120 starts 20 in. If they are too large
    // they start at the left or top edge, so the box stays visible.
    ImGui::SetCursorScreenPos(ImVec2(area.rect.min_x + std::max((area.rect.width() - width) / 2.0F, 0.0F),
                                     area.rect.min_y + std::max((area.rect.height() - box) / 2.0F, 0.0F)));
    ImGui::PushStyleColor(ImGuiCol_Text, area.text_color);
    const std::string id = toggle.label + "##toggle";
    const bool changed = ImGui::Checkbox(id.c_str(), &toggle.value);
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0F);
    return changed;
}

void draw_gauge_widget(const WidgetArea& area, const GuiGauge& gauge, const GuiWidgetStyle& style, bool withheld) {
    const float w = area.rect.width();
    const float h = area.rect.height();
    const float radius = gui_gauge_radius(w, h, area.scales.visual);
    // The half circle rises from its centre, so that sits close to the bottom edge: with an edge
    // at 200 it lies at 196 for a scale of 1 and at 192 for a scale of 2.
    const GuiPoint centre{(area.rect.min_x + area.rect.max_x) / 2.0F, area.rect.max_y - 4.0F * area.scales.automatic};
    // A withheld value puts the needle at the start and leaves out the arc; the dash below takes
    // the place of the number.
    const float fraction = withheld ? 0.0F : gui_gauge_fraction(gauge.value, gauge.min, gauge.max);
    draw_gui_gauge(*ImGui::GetWindowDrawList(), centre, radius, fraction,
                   withheld ? std::string(kGuiWithheldValue) : gui_gauge_value_text(gauge.value), gauge.label,
                   GuiGaugeLook{area.text_color, area.scales.font, area.scales.visual, style.accent_color});
}

void draw_status_light(const WidgetArea& area, const GuiStatusLight& light, const GuiWidgetStyle& style) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const GuiRect& r = area.rect;
    const float middle = (r.min_y + r.max_y) / 2.0F;
    // The lamp keeps its place 16 from the left edge at mid height; the style's alignment moves
    // just the label.
    painter.AddCircleFilled(ImVec2(r.min_x + 16.0F, middle), gui_status_lamp_radius(r.height(), area.scales.visual),
                            status_color(light.state));
    const float size = gui_scaled_size(15.0F, area.scales.font, 9.0F, 48.0F);
    // For an area from 100 to 300 at scale 1 the label has 134 to 292: aligned right it ends at
    // 292, centred it lies around 213. The left limit leaves the room for the lamp.
    const float x = pick_x(r.min_x + 34.0F * area.scales.automatic, r.max_x - 8.0F * area.scales.automatic, style.horizontal_align);
    const float y = pick_y(r.min_y, r.max_y, style.vertical_align);
    paint_text(painter, aligned(x, y, text_size(light.label, size), style.horizontal_align, style.vertical_align), light.label,
               size, area.text_color);
}

// Sets the label over the value and aligns the two lines as a pair.
void draw_metric(const WidgetArea& area, const GuiMetric& metric, const GuiWidgetStyle& style, bool withheld) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const GuiRect& r = area.rect;
    const float label_size = gui_scaled_size(12.0F, area.scales.font, 8.0F, 36.0F);
    const float value_size = gui_scaled_size(16.0F, area.scales.font, 9.0F, 52.0F);
    const float step = gui_scaled_size(18.0F, area.scales.font, 12.0F, 48.0F);
    const float x = pick_x(r.min_x + 6.0F, r.max_x - 6.0F, style.horizontal_align);
    const float y0 = pick_y(r.min_y + 6.0F, r.max_y - 6.0F, style.vertical_align);
    // Shifts the pair so that it hangs from, straddles or stands on the alignment point. With y0 =
    // 100 and a step of 18, label and value lie at 100 and 118 for Top, 91 and 109 for Middle, and
    // 82 and 100 for Bottom.
    const float offset = style.vertical_align == GuiVerticalAlign::Top ? 0.0F
                         : style.vertical_align == GuiVerticalAlign::Middle ? -step / 2.0F
                                                                           : -step;
    paint_text(painter, aligned(x, y0 + offset, text_size(metric.label, label_size), style.horizontal_align, style.vertical_align),
               metric.label, label_size, area.text_color);
    // The dash replaces number and unit together; the label is shown either way.
    const std::string value = withheld ? std::string(kGuiWithheldValue) : gui_metric_value_text(metric.value, metric.unit);
    paint_text(painter, aligned(x, y0 + offset + step, text_size(value, value_size), style.horizontal_align, style.vertical_align),
               value, value_size, area.text_color);
}

void draw_progress(const WidgetArea& area, const GuiProgress& progress, bool withheld) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    const GuiRect& r = area.rect;
    const float caption = gui_scaled_size(12.0F, area.scales.font, 8.0F, 36.0F);
    const float bar = gui_scaled_size(18.0F, area.scales.visual, 12.0F, 48.0F);
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 caption_size = text_size(progress.label, caption);
    // Centres caption, gap and bar as one block: in a height of 60, parts of 12, 4 and 18 leave
    // 26, so the block starts 13 down. A block that is too high starts at the top edge.
    const float top = r.min_y + std::max((r.height() - caption_size.y - gap - bar) / 2.0F, 0.0F);
    paint_text(painter, ImVec2((r.min_x + r.max_x - caption_size.x) / 2.0F, top), progress.label, caption, area.text_color);
    ImGui::SetCursorScreenPos(ImVec2(r.min_x, top + caption_size.y + gap));
    // NaN needs its own test because std::clamp passes it through unchanged. Other values are cut
    // to the bar's range, so 1.4 fills it completely.
    const float fraction = withheld || std::isnan(progress.value) ? 0.0F : std::clamp(progress.value, 0.0F, 1.0F);
    // An empty overlay text hides the percentage that ImGui would print for a null one. The
    // temporary string supplies a terminated text and lives until the call has returned. The width
    // is at least 1, since ImGui gives zero and negative widths another meaning.
    ImGui::ProgressBar(fraction, ImVec2(std::max(r.width(), 1.0F), bar), withheld ? std::string(kGuiWithheldValue).c_str() : "");
}

// Draws the grid in a child window of its own, so that a table wider than the area can scroll
// sideways.
void draw_result_table(const WidgetArea& area, const GuiResultTable& table, const GuiWidgetStyle& style) {
    const GuiRect& r = area.rect;
    const float scrollbar = ImGui::GetStyle().ScrollbarSize;
    const GuiTableGeometry grid = gui_table_geometry(table, r.width(), r.height(), scrollbar);
    ImGui::SetCursorScreenPos(ImVec2(r.min_x, r.min_y));
    const std::string id = fmt::format("##table_{}_{}", r.min_x, r.min_y);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imgui(palette::transparent));
    const bool open = ImGui::BeginChild(id.c_str(), ImVec2(r.width(), r.height()), false,
                                        grid.scrolls ? ImGuiWindowFlags_HorizontalScrollbar : ImGuiWindowFlags_NoScrollbar);
    // Both apply when the child begins, so they are removed right after it, whether or not it is
    // open.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    if (open) {
        // Includes the child's scroll, so lines, fills and texts placed from here move together.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // The painting below adds no items, so this reserves the grid's size and gives the
        // scrollbar its range.
        ImGui::Dummy(ImVec2(grid.content_width, grid.body_height));
        // Fetched after BeginChild to get the child's own draw list; one fetched earlier would
        // paint without the child's clipping.
        ImDrawList& painter = *ImGui::GetWindowDrawList();
        // Relies on at least one row and one column in the geometry: both counts are divisors
        // here, and grid_rows - 1 further down would wrap around at zero.
        const float row_height = grid.body_height / static_cast<float>(grid.grid_rows);
        const float cell_width = grid.content_width / static_cast<float>(grid.columns);
        const ImU32 header_fill = style.accent_color ? gui_paint_color(*style.accent_color) : ImGui::GetColorU32(ImGuiCol_FrameBg);
        const ImU32 line_color = style.border_color ? gui_paint_color(*style.border_color) : ImGui::GetColorU32(ImGuiCol_Border);
        // The header fill goes first, so that grid lines and texts lie on top of it.
        painter.AddRectFilled(origin, ImVec2(origin.x + grid.content_width, origin.y + row_height), header_fill);
        // Runs up to and including the row count, because four rows need five lines; the columns
        // below follow the same rule.
        for (std::size_t row = 0; row <= grid.grid_rows; ++row) {
            const float y = origin.y + gui_grid_line_offset(row, grid.grid_rows, grid.body_height);
            painter.AddLine(ImVec2(origin.x, y), ImVec2(origin.x + grid.content_width, y), line_color, 1.0F);
        }
        for (std::size_t column = 0; column <= grid.columns; ++column) {
            const float x = origin.x + gui_grid_line_offset(column, grid.columns, grid.content_width);
            painter.AddLine(ImVec2(x, origin.y), ImVec2(x, origin.y + grid.body_height), line_color, 1.0F);
        }
        const float size = gui_scaled_size(12.0F, area.scales.font, 8.0F, 28.0F);
        // Centres a text in its cell, with row 0 as the header. In column 1 with cells 80 wide the
        // middle is 1.5 * 80 = 120, so a 40 wide text starts at 100. The text is not cut to the
        // cell, so a long one runs into its neighbours.
        const auto cell_text = [&](std::size_t row, std::size_t column, std::string_view text, ImU32 color) {
            const ImVec2 extent = text_size(text, size);
            const float x = origin.x + (static_cast<float>(column) + 0.5F) * cell_width - extent.x / 2.0F;
            const float y = origin.y + (static_cast<float>(row) + 0.5F) * row_height - extent.y / 2.0F;
            paint_text(painter, ImVec2(x, y), text, size, color);
        };
        if (table.columns.empty()) cell_text(0, 0, "Result", area.text_color);
        for (std::size_t column = 0; column < table.columns.size(); ++column) cell_text(0, column, table.columns[column], area.text_color);
        // The header takes one grid row, so a grid of five rows shows at most four result rows and
        // further ones are not drawn.
        const std::size_t shown = std::min(grid.grid_rows - 1, table.rows.size());
        for (std::size_t row = 0; row < shown; ++row) {
            const auto& cells = table.rows[row];
            // Cells beyond the last grid column are ignored, and a row with too few cells leaves
            // the rest blank.
            for (std::size_t column = 0; column < std::min(cells.size(), grid.columns); ++column) {
                const GuiTableCellMark mark = gui_table_cell_mark(column, grid.columns, cells[column]);
                const ImU32 color = mark == GuiTableCellMark::Ok ? kCellOk : mark == GuiTableCellMark::Ng ? kCellNg : area.text_color;
                cell_text(row + 1, column, cells[column], color);
            }
        }
    }
    // Stands outside the condition because ImGui needs it even when BeginChild returned false.
    ImGui::EndChild();
}

// Output text is painted and cannot be edited; in the other mode the field edits the widget's text
// in place. Unlike buttons and toggles, an edit is not reported to the caller.
void draw_textbox(const WidgetArea& area, GuiTextbox& textbox, const GuiWidgetStyle& style) {
    if (textbox.mode == GuiTextboxMode::Output) {
        draw_gui_text_in_rect(*ImGui::GetWindowDrawList(), area.rect, textbox.text, style,
                              gui_scaled_size(15.0F, area.scales.font, 9.0F, 52.0F), area.text_color);
        return;
    }
    // The font scale is not touched here, so the field keeps the window's normal text size. A
    // field 20 high in an area of 50 starts 15 down.
    const float height = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(area.rect.min_x, area.rect.min_y + std::max((area.rect.height() - height) / 2.0F, 0.0F)));
    (void)text_field("##textbox", "", textbox.text, std::max(area.rect.width(), 1.0F));
}

}  // namespace

// Channels are stored in the order red, green, blue, alpha; the macro packs them into the layout
// ImGui uses.
std::uint32_t gui_paint_color(const GuiColor& color) { return IM_COL32(color[0], color[1], color[2], color[3]); }

void draw_gui_text_in_rect(ImDrawList& painter, const GuiRect& rect, std::string_view text, const GuiWidgetStyle& style,
                           float font_size, std::uint32_t color) {
    // In a rectangle from 0 to 100 a right-aligned text 40 wide has its alignment point at 94 and
    // starts at 54. A text longer than the room is not shortened and reaches past the rectangle,
    // up to the painter's clip.
    const float x = pick_x(rect.min_x + 6.0F, rect.max_x - 6.0F, style.horizontal_align);
    const float y = pick_y(rect.min_y + 6.0F, rect.max_y - 6.0F, style.vertical_align);
    paint_text(painter, aligned(x, y, text_size(text, font_size), style.horizontal_align, style.vertical_align), text, font_size,
               color);
}

void draw_gui_gauge(ImDrawList& painter, GuiPoint centre, float radius, float fraction, std::string_view value_text,
                    std::string_view label, const GuiGaugeLook& look) {
    constexpr float pi = std::numbers::pi_v<float>;
    // Screen y grows downwards, so angles from pi to two pi run over the top: pi is the left end,
    // one and a half pi the highest point and two pi the right end.
    const auto at = [&](float angle, float distance) {
        return ImVec2(centre.x + distance * std::cos(angle), centre.y + distance * std::sin(angle));
    };
    ImVec2 track[32];
    // Dividing by 31 puts the first and the last of the 32 points exactly on the two ends.
    for (int i = 0; i < 32; ++i) track[i] = at(pi + static_cast<float>(i) / 31.0F * pi, radius);
    painter.AddPolyline(track, 32, kGaugeTrack, 0, 2.5F * look.visual_scale);
    if (fraction > 0.0F) {
        // The number of points follows the arc's length: a half gives 16, while 0.01 gives 1 and
        // is raised to 2, because a line needs two points and n - 1 is a divisor below. The upper
        // limit is the size of the array.
        const int n = std::clamp(static_cast<int>(std::ceil(32.0F * fraction)), 2, 32);
        ImVec2 arc[32];
        for (int i = 0; i < n; ++i) arc[i] = at(pi + static_cast<float>(i) / static_cast<float>(n - 1) * fraction * pi, radius);
        painter.AddPolyline(arc, n, look.accent ? gui_paint_color(*look.accent) : kGaugeArc, 0, 3.0F * look.visual_scale);
    }
    // Ends at the same angle as the value arc and stops 1 short of its radius. The hub is painted
    // afterwards and covers the needle's root.
    painter.AddLine(point(centre), at(pi + fraction * pi, radius - 1.0F), kGaugeNeedle, 1.8F * look.visual_scale);
    painter.AddCircleFilled(point(centre), 3.5F * look.visual_scale, kGaugeHubFill);
    painter.AddCircle(point(centre), 3.5F * look.visual_scale, kGaugeHubOutline, 0, look.visual_scale);
    const float label_size = gui_scaled_size(11.0F, look.font_scale, 8.0F, 42.0F);
    const ImVec2 label_extent = text_size(label, label_size);
    // A rise is a distance upwards and is therefore subtracted from the centre's y.
    const float label_top = centre.y - gui_gauge_label_rise(radius, label_extent.y, look.visual_scale);
    paint_text(painter, ImVec2(centre.x - label_extent.x / 2.0F, label_top), label, label_size, look.text_color);
    const std::string_view text = value_text;
    const float value_size = gui_scaled_size(10.0F, look.font_scale, 8.0F, 40.0F);
    const ImVec2 value_extent = text_size(text, value_size);
    // The text's own height is subtracted as well, so its lower edge, not its upper one, lies at
    // the rise above the centre.
    const float value_top = centre.y - gui_gauge_value_rise(look.visual_scale) - value_extent.y;
    paint_text(painter, ImVec2(centre.x - value_extent.x / 2.0F, value_top), text, value_size, look.text_color);
}

// ImGui draws outlines along the given edge with a width, so the caller insets the rectangle when
// the stroke has to stay within an area.
void draw_gui_shape(ImDrawList& painter, const GuiRect& rect, GuiShapeKind shape, float stroke_width, std::uint32_t color) {
    const float cx = (rect.min_x + rect.max_x) / 2.0F;
    const float cy = (rect.min_y + rect.max_y) / 2.0F;
    switch (shape) {
        case GuiShapeKind::Rectangle:
            painter.AddRect(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), color, 0.0F, 0, stroke_width);
            break;
        case GuiShapeKind::Circle:
            // The shorter side sets the radius: 100 by 60 gives 30, centred. Zero segments lets
            // ImGui pick the number from the radius.
            painter.AddCircle(ImVec2(cx, cy), std::min(rect.width(), rect.height()) / 2.0F, color, 0, stroke_width);
            break;
        case GuiShapeKind::Triangle: {
            const ImVec2 points[] = {ImVec2(cx, rect.min_y), ImVec2(rect.max_x, rect.max_y), ImVec2(rect.min_x, rect.max_y)};
            // The closed flag adds the edge from the last point back to the first, so the corners
            // are listed once.
            painter.AddPolyline(points, 3, color, ImDrawFlags_Closed, stroke_width);
            break;
        }
        case GuiShapeKind::Diamond: {
            const ImVec2 points[] = {ImVec2(cx, rect.min_y), ImVec2(rect.max_x, cy), ImVec2(cx, rect.max_y), ImVec2(rect.min_x, cy)};
            painter.AddPolyline(points, 4, color, ImDrawFlags_Closed, stroke_width);
            break;
        }
        case GuiShapeKind::Heart: {
            std::vector<ImVec2> points;
            for (const GuiPoint p : gui_heart_points(rect)) points.push_back(point(p));
            painter.AddPolyline(points.data(), static_cast<int>(points.size()), color, ImDrawFlags_Closed, stroke_width);
            break;
        }
    }
}

void draw_gui_line(ImDrawList& painter, const GuiRect& rect, const GuiLine& line, std::uint32_t color) {
    const GuiLineGeometry geometry = gui_line_geometry(rect, line.stroke_width, line.rotation_deg);
    const GuiPoint d = geometry.direction;
    // Each piece is a pair of distances along the direction from the start. For a start of (100,
    // 100), a direction of (0.6, 0.8) and a piece from 0 to 10, the line goes from (100, 100) to
    // (106, 108).
    for (const auto& [from, to] : gui_line_pieces(geometry.length, line.style)) {
        painter.AddLine(ImVec2(geometry.start.x + from * d.x, geometry.start.y + from * d.y),
                        ImVec2(geometry.start.x + to * d.x, geometry.start.y + to * d.y), color, line.stroke_width);
    }
    // The left end gets the reversed direction so that an arrow there points away from the line,
    // as on the right.
    draw_gui_line_end(painter, geometry.start, GuiPoint{-d.x, -d.y}, line.stroke_width, color, line.left_edge);
    draw_gui_line_end(painter, geometry.end, d, line.stroke_width, color, line.right_edge);
}

void draw_gui_line_end(ImDrawList& painter, GuiPoint at, GuiPoint direction, float stroke_width, std::uint32_t color,
                       GuiLineEnd end) {
    const float length = std::hypot(direction.x, direction.y);
    // Brings the direction to length 1, so (3, 4) becomes (0.6, 0.8) and the end's size depends on
    // the stroke alone. A zero direction is left as it is, which avoids dividing by zero.
    if (length > 0.0F) direction = GuiPoint{direction.x / length, direction.y / length};
    // NaN and infinite directions end up here, also when they come out of the division, and then
    // no end is drawn.
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y)) return;
    const float z = gui_line_end_size(stroke_width);
    switch (end) {
        case GuiLineEnd::None: break;
        case GuiLineEnd::Arrow: {
            // The tip lies on the line's end and the base z behind it. At (50, 20) with direction
            // (1, 0) and z = 10 the base is (40, 20), and the other corners are (40, 24.5) and
            // (40, 15.5).
            const ImVec2 base(at.x - z * direction.x, at.y - z * direction.y);
            const ImVec2 across(-direction.y * 0.45F * z, direction.x * 0.45F * z);
            painter.AddTriangleFilled(point(at), ImVec2(base.x + across.x, base.y + across.y),
                                      ImVec2(base.x - across.x, base.y - across.y), color);
            break;
        }
        // Circle and square are centred on the end, so they reach a little past it. The square
        // keeps upright and does not turn with the line.
        case GuiLineEnd::Circle: painter.AddCircleFilled(point(at), 0.42F * z, color); break;
        case GuiLineEnd::Square:
            painter.AddRectFilled(ImVec2(at.x - z / 2.0F, at.y - z / 2.0F), ImVec2(at.x + z / 2.0F, at.y + z / 2.0F), color);
            break;
    }
}

bool draw_gui_widget(GuiWidget& gui_widget) {
    GuiWidgetKind& kind = gui_widget.kind;
    const GuiWidgetStyle& style = gui_widget.style;
    const bool withheld = gui_value_withheld(gui_widget);
    // Position and size come from the current window, not from the widget's stored rectangle, so
    // this must run between the caller's BeginChild and EndChild.
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    WidgetArea area;
    area.rect = GuiRect{min.x, min.y, min.x + size.x, min.y + size.y};
    area.scales = gui_widget_scales(size.x, size.y, style);
    area.text_color = style.text_color ? gui_paint_color(*style.text_color) : ImGui::GetColorU32(ImGuiCol_Text);
    int accents = 0;
    if (style.accent_color) {
        const ImU32 accent = gui_paint_color(*style.accent_color);
        // These two theme colours tint the progress bar and the selected text of input fields;
        // gauges and tables read the accent from the style instead. The count tells the end of the
        // method how many to pop.
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, accent);
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, accent);
        accents = 2;
    }
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    // Buttons are left out because draw_button paints their border and hands the background to the
    // button itself. For the other kinds the frame comes before the content, so that it lies
    // behind it.
    if (!std::holds_alternative<GuiButton>(kind)) {
        const GuiRect frame = gui_frame_rect(area.rect, style);
        if (style.background_color) {
            painter.AddRectFilled(ImVec2(frame.min_x, frame.min_y), ImVec2(frame.max_x, frame.max_y),
                                  gui_paint_color(*style.background_color), style.corner_radius);
        }
        if (style.border_color) {
            painter.AddRect(ImVec2(frame.min_x, frame.min_y), ImVec2(frame.max_x, frame.max_y),
                            gui_paint_color(*style.border_color), style.corner_radius, 0, gui_border_width(style));
        }
    }
    // Stays false for the kinds that are just shown, and for text edits.
    bool activated = false;
    std::visit(
        [&]<typename K>(K& widget) {
            if constexpr (std::same_as<K, GuiButton>) {
                activated = draw_button(area, widget, style);
            } else if constexpr (std::same_as<K, GuiLabel>) {
                draw_gui_text_in_rect(painter, area.rect, widget.text, style, gui_scaled_size(16.0F, area.scales.font, 9.0F, 52.0F),
                                      area.text_color);
            } else if constexpr (std::same_as<K, GuiToggle>) {
                activated = draw_toggle(area, widget);
            } else if constexpr (std::same_as<K, GuiGauge>) {
                draw_gauge_widget(area, widget, style, withheld);
            } else if constexpr (std::same_as<K, GuiStatusLight>) {
                draw_status_light(area, widget, style);
            } else if constexpr (std::same_as<K, GuiMetric>) {
                draw_metric(area, widget, style, withheld);
            } else if constexpr (std::same_as<K, GuiProgress>) {
                draw_progress(area, widget, withheld);
            } else if constexpr (std::same_as<K, GuiResultTable>) {
                draw_result_table(area, widget, style);
            } else if constexpr (std::same_as<K, GuiShape>) {
                // Half the stroke plus 1 keeps the outline inside the area, where the child would
                // otherwise clip it: a stroke of 4 gives 3. Strokes thinner than 1 count as 1 and
                // give 1.5.
                const float inset = std::max(widget.stroke_width, 1.0F) / 2.0F + 1.0F;
                const GuiRect r{area.rect.min_x + inset, area.rect.min_y + inset, area.rect.max_x - inset, area.rect.max_y - inset};
                draw_gui_shape(painter, r, widget.shape, widget.stroke_width, area.text_color);
            } else if constexpr (std::same_as<K, GuiTextbox>) {
                draw_textbox(area, widget, style);
            } else {
                // What remains here is GuiLine; a kind added to the variant needs its own branch
                // above.
                draw_gui_line(painter, area.rect, widget, area.text_color);
            }
        },
        kind);
    if (accents > 0) ImGui::PopStyleColor(accents);
    // The reason is shown just when the value is withheld and a text for it exists; a value
    // withheld without one shows the dash alone.
    if (withheld && gui_widget.undecodable && ImGui::IsWindowHovered()) ImGui::SetTooltip("%s", gui_widget.undecodable->c_str());
    return activated;
}

}  // namespace narvo
