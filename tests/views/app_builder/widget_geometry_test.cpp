// The numbers behind drawing a running widget: scales and font sizes, the
// frame, gauge, lamp, line and table geometry, and the value texts.

#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "views/app_builder/widget_geometry.hpp"

namespace narvo {
namespace {

constexpr float kNaNSize = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfiniteScale = std::numeric_limits<float>::infinity();

TEST(WidgetGeometry, LabelFontSizeFollowsTheWidgetSize) {
    struct Case {
        float w, h, size;
    };
    const GuiWidgetStyle style;
    for (const Case c : {Case{160, 60, 16}, Case{320, 120, 32}, Case{1000, 1000, 51.2F}, Case{80, 30, 10.4F}}) {
        const GuiWidgetScales s = gui_widget_scales(c.w, c.h, style);
        EXPECT_NEAR(gui_scaled_size(16.0F, s.font, 9.0F, 52.0F), c.size, 1e-4) << c.w << " x " << c.h;
    }
    // Sizes that are not numbers fall back to a bound.
    const GuiWidgetScales odd = gui_widget_scales(kNaNSize, 60, style);
    EXPECT_FLOAT_EQ(odd.automatic, 1.0F);
    EXPECT_FLOAT_EQ(gui_widget_scales(kNaNSize, kNaNSize, style).automatic, 0.65F);
    GuiWidgetStyle huge;
    huge.font_scale = kInfiniteScale;
    EXPECT_FLOAT_EQ(gui_widget_scales(160, 60, huge).font, 4.0F);
}

TEST(WidgetGeometry, FrameInsetFollowsTheBorder) {
    const GuiRect widget{0, 0, 100, 50};
    GuiWidgetStyle style;
    EXPECT_EQ(gui_frame_rect(widget, style), widget);  // no border colour: the whole widget
    style.border_color = GuiColor{1, 2, 3, 255};
    style.border_width = 0;
    EXPECT_FLOAT_EQ(gui_border_width(style), 1.0F);
    EXPECT_EQ(gui_frame_rect(widget, style), (GuiRect{1.5F, 1.5F, 98.5F, 48.5F}));
    style.border_width = 200;
    EXPECT_FLOAT_EQ(gui_border_width(style), 10.0F);
    EXPECT_EQ(gui_frame_rect(widget, style), (GuiRect{10.5F, 10.5F, 89.5F, 39.5F}));
}

TEST(WidgetGeometry, GaugeFractionAndRadius) {
    EXPECT_FLOAT_EQ(gui_gauge_fraction(5, 5, 5), 0.0F);      // min equal to max
    EXPECT_FLOAT_EQ(gui_gauge_fraction(0, 0, 100), 0.0F);    // exactly min
    EXPECT_FLOAT_EQ(gui_gauge_fraction(150, 0, 100), 1.0F);  // above max
    EXPECT_FLOAT_EQ(gui_gauge_fraction(25, 0, 100), 0.25F);
    EXPECT_FLOAT_EQ(gui_gauge_fraction(std::nan(""), 0, 100), 0.0F);
    EXPECT_FLOAT_EQ(gui_gauge_radius(160, 60, 1.0F), 0.22F * 108.0F);  // within 14..25.2
    EXPECT_FLOAT_EQ(gui_gauge_radius(336, 220, 1.0F), 0.22F * 336.0F);
    EXPECT_FLOAT_EQ(gui_gauge_radius(160, 20, 1.0F), 8.4F);  // held to 0.42 x h
    EXPECT_FLOAT_EQ(gui_gauge_radius(kNaNSize, kNaNSize, 1.0F), 1.0F);
    EXPECT_FLOAT_EQ(gui_gauge_radius(160, 60, kInfiniteScale), 14.0F);
    // Label and value keep the nominal 14 and 2 at visual scale 1 and clear a larger arc and hub.
    EXPECT_FLOAT_EQ(gui_gauge_label_rise(30, 11, 1), 44.0F);
    EXPECT_FLOAT_EQ(gui_gauge_label_rise(30, 8, 1), 44.0F);
    EXPECT_FLOAT_EQ(gui_gauge_label_rise(92.4F, 23.1F, 2.1F), 92.4F + 23.1F + 1.75F + 1.25F * 2.1F);
    EXPECT_FLOAT_EQ(gui_gauge_value_rise(1), 2.0F);
    EXPECT_FLOAT_EQ(gui_gauge_value_rise(2.1F), 4.2F);
    EXPECT_EQ(gui_gauge_value_text(73.46), "73.5");
    EXPECT_EQ(gui_gauge_value_text(5), "5.0");
}

TEST(WidgetGeometry, ButtonLabelSize) {
    struct Case {
        float scaled, body, width_at_body, inner_width, inner_height, size;
        const char* why;
    };
    for (const Case c : {Case{11.2F, 15, 115, 144, 40, 15, "fits at the window's size"},
                         Case{11.2F, 15, 115, 100, 40, 15.0F * 100 / 115, "as large as still fits across"},
                         Case{9.1F, 15, 115, 64, 22, 9.1F, "too narrow: the scaled size stays"},
                         Case{11.2F, 15, 40, 144, 12, 12, "as high as still fits"},
                         Case{20, 15, 115, 300, 80, 20, "larger than the window's size: unchanged"},
                         Case{11.2F, 15, 0, 144, 40, 15, "an empty label"}}) {
        EXPECT_FLOAT_EQ(gui_button_label_size(c.scaled, c.body, c.width_at_body, c.inner_width, c.inner_height), c.size) << c.why;
    }
}

TEST(WidgetGeometry, StatusLampRadius) {
    EXPECT_FLOAT_EQ(gui_status_lamp_radius(20, 4.0F), 5.0F);  // U = L = 5 whatever the scale
    EXPECT_FLOAT_EQ(gui_status_lamp_radius(200, 1.0F), 8.0F);
    EXPECT_FLOAT_EQ(gui_status_lamp_radius(24, 1.0F), 6.0F);
    EXPECT_FLOAT_EQ(gui_status_lamp_radius(kNaNSize, 1.0F), 5.0F);
}

TEST(WidgetGeometry, MetricText) {
    EXPECT_EQ(gui_metric_value_text(3.14159, "V"), "3.14 V");
    EXPECT_EQ(gui_metric_value_text(2, ""), "2.00 ");
}

TEST(WidgetGeometry, LinePiecesAndEnds) {
    using Pieces = std::vector<std::pair<float, float>>;
    EXPECT_EQ(gui_line_pieces(14, GuiLineStyle::Dotted), (Pieces{{0, 1}, {7, 8}}));
    EXPECT_EQ(gui_line_pieces(30, GuiLineStyle::Dashed), (Pieces{{0, 12}, {19, 30}}));
    EXPECT_EQ(gui_line_pieces(40, GuiLineStyle::DashDot), (Pieces{{0, 14}, {20, 22}, {28, 40}}));
    EXPECT_EQ(gui_line_pieces(5, GuiLineStyle::Solid), (Pieces{{0, 5}}));
    EXPECT_TRUE(gui_line_pieces(0, GuiLineStyle::Dashed).empty());
    EXPECT_TRUE(gui_line_pieces(kNaNSize, GuiLineStyle::Solid).empty());
    EXPECT_FLOAT_EQ(gui_line_end_size(1), 7.0F);
    EXPECT_FLOAT_EQ(gui_line_end_size(10), 22.0F);

    // Turned by 90 degrees in a wide rectangle the line keeps the width's length.
    const GuiLineGeometry turned = gui_line_geometry(GuiRect{0, 0, 200, 20}, 2, 90);
    EXPECT_FLOAT_EQ(turned.length, 196.0F);
    EXPECT_NEAR(turned.start.x, 100.0F, 1e-3);
    EXPECT_NEAR(turned.start.y, 10.0F - 98.0F, 1e-3);
    EXPECT_NEAR(turned.end.y, 10.0F + 98.0F, 1e-3);
}

TEST(WidgetGeometry, HeartOutlineIsClosed) {
    const GuiRect rect{0, 0, 68, 34};
    const auto points = gui_heart_points(rect);
    ASSERT_EQ(points.size(), 49u);
    const float k = 1.0F;
    EXPECT_NEAR(points.front().x, 34.0F, 1e-4);
    EXPECT_NEAR(points.front().y, 17.0F - 5.0F * k, 1e-4);
    EXPECT_NEAR(points.back().x, points.front().x, 1e-4);
    EXPECT_NEAR(points.back().y, points.front().y, 1e-4);
}

TEST(WidgetGeometry, ResultTableGrid) {
    GuiResultTable table;  // four columns of 120
    table.max_rows = 0;
    GuiTableGeometry grid = gui_table_geometry(table, 500, 200, 14);
    EXPECT_EQ(grid.grid_rows, 2u);
    EXPECT_FALSE(grid.scrolls);
    EXPECT_FLOAT_EQ(grid.content_width, 500);
    EXPECT_FLOAT_EQ(grid.body_height, 200);
    // Wider columns than the widget: it scrolls, and the rows give up the scroll bar's height, never below 24.
    table.max_rows = 1'000'000;
    grid = gui_table_geometry(table, 300, 30, 14);
    EXPECT_TRUE(grid.scrolls);
    EXPECT_EQ(grid.grid_rows, 101u);
    EXPECT_FLOAT_EQ(grid.content_width, 480);
    EXPECT_FLOAT_EQ(grid.body_height, 24);
    table.columns.clear();
    table.column_width = kNaNSize;
    grid = gui_table_geometry(table, 300, 100, 14);
    EXPECT_EQ(grid.columns, 1u);
    EXPECT_FLOAT_EQ(grid.content_width, 300);
    // Grid lines: evenly spaced, the last one a pixel inside the far edge.
    EXPECT_FLOAT_EQ(gui_grid_line_offset(0, 4, 500), 0.0F);
    EXPECT_FLOAT_EQ(gui_grid_line_offset(1, 4, 500), 125.0F);
    EXPECT_FLOAT_EQ(gui_grid_line_offset(4, 4, 500), 499.0F);
    EXPECT_FLOAT_EQ(gui_grid_line_offset(1, 1, 0.5F), 0.0F);
    // "OK" and "NG" stand out in the last column only, and only as the whole text.
    const std::tuple<std::size_t, std::size_t, const char*, GuiTableCellMark> marks[] = {
        {3, 4, "OK", GuiTableCellMark::Ok},    {3, 4, "NG", GuiTableCellMark::Ng},    {2, 4, "OK", GuiTableCellMark::Plain},
        {0, 4, "NG", GuiTableCellMark::Plain}, {3, 4, "ok", GuiTableCellMark::Plain}, {3, 4, "OK ", GuiTableCellMark::Plain},
        {0, 1, "NG", GuiTableCellMark::Ng},
    };
    for (const auto& [column, columns, text, mark] : marks)
        EXPECT_EQ(gui_table_cell_mark(column, columns, text), mark) << column << " of " << columns << " " << text;
}

}  // namespace
}  // namespace narvo
