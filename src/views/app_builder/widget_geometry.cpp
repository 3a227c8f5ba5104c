/*
 * Turns a widget's size, style and values into the numbers and short texts needed to draw it.
 * Nothing here draws or keeps state between calls, so each result depends on the arguments alone.
 * Scales, radii and sizes are computed raw and then held to a range, mostly through hold, which
 * also absorbs NaN. Where the range itself depends on the widget's size, the upper bound is
 * settled first and the lower one is cut down to it, because std::clamp requires lo <= hi.
 */
#include "views/app_builder/widget_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include <fmt/format.h>

namespace narvo {

namespace {

// std::clamp that sends NaN to the lower bound.
float hold(float value, float lo, float hi) { return std::isnan(value) ? lo : std::clamp(value, lo, hi); }
// Infinities become 0 as well as NaN, and negative sizes are raised to 0.
float finite_or_zero(float value) { return std::isfinite(value) ? std::max(value, 0.0F) : 0.0F; }

}  // namespace

GuiWidgetScales gui_widget_scales(float width, float height, const GuiWidgetStyle& style) {
    const float across = width / 160.0F;
    const float down = height / 60.0F;
    // std::min returns its first argument when the comparison involves NaN, so a NaN height
    // already yields across. Only a NaN width needs the explicit test; if both are NaN, hold turns
    // the result into 0.65.
    const float raw = std::isnan(across) ? down : std::min(across, down);
    GuiWidgetScales scales;
    scales.automatic = hold(raw, 0.65F, 3.2F);
    // The style's factor multiplies the automatic scale after that was held, then is held again:
    // at 320 by 120 automatic is 2, so a font_scale of 3 gives 6 and ends at 4.
    scales.font = hold(style.font_scale * scales.automatic, 0.45F, 4.0F);
    scales.visual = hold(style.visual_scale * scales.automatic, 0.45F, 4.0F);
    return scales;
}

float gui_scaled_size(float base, float scale, float lo, float hi) { return hold(base * scale, lo, hi); }

float gui_border_width(const GuiWidgetStyle& style) {
    return static_cast<float>(std::clamp<std::uint8_t>(style.border_width, 1, 10));
}

GuiRect gui_frame_rect(const GuiRect& widget, const GuiWidgetStyle& style) {
    if (!style.border_color) return widget;
    // A border of 2 insets each side by 2.5, so a widget 100 wide leaves a frame 95 wide.
    const float inset = gui_border_width(style) + 0.5F;
    return GuiRect{widget.min_x + inset, widget.min_y + inset, widget.max_x - inset, widget.max_y - inset};
}

float gui_gauge_fraction(double value, double min, double max) {
    // Written as a negation so that NaN bounds are caught along with equal or reversed ones, which
    // also keeps the division below away from zero.
    if (!(min < max)) return 0.0F;
    const double fraction = (value - min) / (max - min);
    return std::isnan(fraction) ? 0.0F : static_cast<float>(std::clamp(fraction, 0.0, 1.0));
}

// At 160 by 60 with visual 1, upper is 25.2 and the radius is 0.22 x 108 = 23.76; visual 2 would
// give 47.52 and is cut to 25.2. At height 20 upper falls to 8.4 and takes lower with it, so the
// radius is 8.4 whatever visual is.
float gui_gauge_radius(float width, float height, float visual) {
    const float h = finite_or_zero(height);
    const float w = finite_or_zero(width);
    const float upper_raw = 0.42F * h;
    const float upper = std::isfinite(upper_raw) ? std::max(upper_raw, 1.0F) : 14.0F;
    const float lower = std::min(upper, 14.0F);
    const float radius = visual * 0.22F * std::min(1.8F * h, w);
    return std::isfinite(radius) ? std::clamp(radius, lower, upper) : lower;
}

// The lamp wants 8 x visual but may not exceed a quarter of the height. A height of 12 gives upper
// 3 and pulls lower from 5 to 3; a non-finite height makes both bounds 5.
float gui_status_lamp_radius(float height, float visual) {
    const float quarter = height / 4.0F;
    const float upper = std::isfinite(quarter) ? std::max(quarter, 1.0F) : 5.0F;
    const float lower = std::min(upper, 5.0F);
    return hold(8.0F * visual, lower, upper);
}

float gui_gauge_label_rise(float radius, float label_height, float visual) {
    // With visual 1, a label 10 high needs only 13, so the 14 applies; one 13 high needs 16.
    return radius + std::max(14.0F, label_height + 1.75F + 1.25F * visual);
}

float gui_gauge_value_rise(float visual) { return 2.0F * visual; }

float gui_button_label_size(float scaled, float body, float label_width_at_body, float inner_width, float inner_height) {
    if (!(scaled < body)) return scaled;
    float fits = std::min(body, inner_height);
    // Text width is taken to grow in proportion to its size: with body 14, a label 70 wide and 50
    // of inner width, the largest fitting size is 10. An empty label has no width and skips the
    // division.
    if (label_width_at_body > 0.0F) fits = std::min(fits, body * inner_width / label_width_at_body);
    // The scaled size is the floor, even when the label does not fit at that size.
    return std::isfinite(fits) ? std::max(scaled, fits) : scaled;
}

std::string gui_gauge_value_text(double value) { return fmt::format("{:.1f}", value); }

std::string gui_metric_value_text(double value, const std::string& unit) { return fmt::format("{:.2f} {}", value, unit); }

GuiLineGeometry gui_line_geometry(const GuiRect& rect, float stroke_width, float rotation_deg) {
    const float theta = rotation_deg * std::numbers::pi_v<float> / 180.0F;
    const GuiPoint direction{std::cos(theta), std::sin(theta)};
    // The length ignores the angle: a 100 by 40 rectangle with stroke 2 gives 96 at any rotation.
    // Strokes below 1 count as 1.
    const float length = std::max(std::max(rect.width(), rect.height()) - 2.0F * std::max(stroke_width, 1.0F), 1.0F);
    const GuiPoint centre{(rect.min_x + rect.max_x) / 2.0F, (rect.min_y + rect.max_y) / 2.0F};
    const float half = length / 2.0F;
    return GuiLineGeometry{{centre.x - half * direction.x, centre.y - half * direction.y},
                           {centre.x + half * direction.x, centre.y + half * direction.y},
                           direction,
                           length};
}

std::vector<std::pair<float, float>> gui_line_pieces(float length, GuiLineStyle style) {
    std::vector<std::pair<float, float>> pieces;
    // The negated test drops NaN together with zero, negative and vanishingly short lengths.
    if (!(length > 1.1920929e-7F)) return pieces;
    if (style == GuiLineStyle::Solid) {
        pieces.emplace_back(0.0F, length);
        return pieces;
    }
    // Alternating on and off lengths, starting with on.
    static constexpr std::array<float, 2> kDotted{1.0F, 6.0F};
    static constexpr std::array<float, 2> kDashed{12.0F, 7.0F};
    static constexpr std::array<float, 4> kDashDot{14.0F, 6.0F, 2.0F, 6.0F};
    const std::span<const float> pattern = style == GuiLineStyle::Dotted   ? std::span<const float>(kDotted)
                                           : style == GuiLineStyle::Dashed ? std::span<const float>(kDashed)
                                                                           : std::span<const float>(kDashDot);
    float at = 0.0F;
    // Every pattern has an even number of entries, so even indexes stay the drawn ones after
    // wrapping. A dashed line of 30 gives (0, 12), skips to 19, then draws (19, 30), its last dash
    // cut at the end.
    for (std::size_t i = 0; at < length; i = (i + 1) % pattern.size()) {
        const float next = std::min(at + pattern[i], length);
        if (i % 2 == 0) pieces.emplace_back(at, next);
        at = next;
    }
    return pieces;
}

float gui_line_end_size(float stroke_width) { return hold(3.5F * stroke_width, 7.0F, 22.0F); }

std::vector<GuiPoint> gui_heart_points(const GuiRect& rect) {
    // The curve reaches 17 units below its centre, so 34 units span the shorter side: in a 68
    // square k is 2 and the tip lands on the bottom edge. The y term is subtracted because screen
    // y grows downward.
    const float k = std::min(rect.width(), rect.height()) / 34.0F;
    const GuiPoint c{(rect.min_x + rect.max_x) / 2.0F, (rect.min_y + rect.max_y) / 2.0F};
    std::vector<GuiPoint> points;
    points.reserve(49);
    for (int i = 0; i <= 48; ++i) {
        const float t = static_cast<float>(i) / 48.0F * 2.0F * std::numbers::pi_v<float>;
        const float s = std::sin(t);
        points.push_back(GuiPoint{c.x + 16.0F * k * s * s * s,
                                  c.y - k * (13.0F * std::cos(t) - 5.0F * std::cos(2.0F * t) - 2.0F * std::cos(3.0F * t) -
                                             std::cos(4.0F * t))});
    }
    return points;
}

GuiTableGeometry gui_table_geometry(const GuiResultTable& table, float width, float height, float scrollbar_size) {
    GuiTableGeometry geometry;
    geometry.columns = std::max<std::size_t>(table.columns.size(), 1);
    const float column_width = hold(table.column_width, 60.0F, 320.0F);
    // Columns that need less than the widget's width are stretched to fill it. Three columns of
    // 120 in a width of 300 need 360, so the table scrolls.
    geometry.content_width = std::max(width, static_cast<float>(geometry.columns) * column_width);
    // The half pixel of slack stops rounding from bringing up a scroll bar.
    geometry.scrolls = geometry.content_width > width + 0.5F;
    geometry.body_height = std::max(height - (geometry.scrolls ? scrollbar_size : 0.0F), 24.0F);
    // The cap is applied in 64 bits before narrowing to size_t. A max_rows of 0 still gets one
    // data row, making 2 grid rows, and 500 gives 101.
    geometry.grid_rows = 1 + (table.max_rows == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(table.max_rows, 100)));
    return geometry;
}

float gui_grid_line_offset(std::size_t index, std::size_t count, float extent) {
    const float even = static_cast<float>(index) * extent / static_cast<float>(std::max<std::size_t>(count, 1));
    return std::max(std::min(even, extent - 1.0F), 0.0F);
}

GuiTableCellMark gui_table_cell_mark(std::size_t column, std::size_t columns, std::string_view text) {
    // Adding 1 to column, not subtracting it from columns, avoids unsigned wrap-around when
    // columns is 0.
    if (column + 1 != columns) return GuiTableCellMark::Plain;
    if (text == "OK") return GuiTableCellMark::Ok;
    if (text == "NG") return GuiTableCellMark::Ng;
    return GuiTableCellMark::Plain;
}

}  // namespace narvo
