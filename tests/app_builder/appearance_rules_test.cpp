// The widget appearance editor's rules apart from its drawing: the rows each
// widget kind gets, the border thickness that waits for a border colour and
// the colour a ticked colour row starts at.

#include <gtest/gtest.h>

#include "app_builder/appearance_rules.hpp"

namespace narvo {
namespace {

TEST(GuiAppearanceRules, EachKindGetsTheRowsItCanRender) {
    struct Case {
        const char* name;
        GuiWidgetKind kind;
        bool font, visual;
        std::string_view colour;
        bool active, note, alignment, radius;
    };
    const Case cases[] = {
        {"Button", GuiButton{}, true, false, "Text color", false, true, false, true},
        {"Label", GuiLabel{}, true, false, "Text color", false, false, true, true},
        {"Toggle", GuiToggle{}, true, false, "Text color", true, true, false, true},
        {"Gauge", GuiGauge{}, true, true, "Text color", true, true, false, true},
        {"StatusLight", GuiStatusLight{}, true, true, "Text color", false, false, true, true},
        {"Metric", GuiMetric{}, true, false, "Text color", false, false, true, true},
        {"Progress", GuiProgress{}, true, true, "Text color", true, true, false, true},
        {"ResultTable", GuiResultTable{}, true, false, "Text color", false, true, false, true},
        {"Shape", GuiShape{}, false, false, "Stroke color", false, false, false, false},
        {"Output textbox", GuiTextbox{GuiTextboxMode::Output, "x"}, true, false, "Text color", false, false, true, true},
        {"Line", GuiLine{}, false, false, "Stroke color", false, false, false, false},
    };
    for (const Case& c : cases) {
        const GuiAppearanceRows rows = gui_appearance_rows(c.kind);
        EXPECT_FALSE(rows.notices_only) << c.name;
        EXPECT_EQ(rows.font_scale, c.font) << c.name;
        EXPECT_EQ(rows.visual_scale, c.visual) << c.name;
        EXPECT_EQ(rows.colour_label, c.colour) << c.name;
        EXPECT_EQ(rows.active_colour, c.active) << c.name;
        EXPECT_EQ(rows.fixed_alignment_note, c.note) << c.name;
        EXPECT_EQ(rows.alignment, c.alignment) << c.name;
        EXPECT_EQ(rows.corner_radius, c.radius) << c.name;
        // The fixed note stands in place of the drop-downs, never beside them.
        EXPECT_FALSE(rows.fixed_alignment_note && rows.alignment) << c.name;
    }
    EXPECT_EQ(kGuiFixedAlignmentNote, "Alignment: centered (fixed for this widget)");

    // An Input textbox gets the two notices and no row at all; switched to Output it gets the groups.
    const GuiAppearanceRows input = gui_appearance_rows(GuiTextbox{GuiTextboxMode::Input, "x"});
    EXPECT_EQ(input, GuiAppearanceRows{.notices_only = true});
    EXPECT_EQ(kGuiInputTextboxNotices[0], "Input textboxes use the native control appearance.");
    EXPECT_EQ(kGuiInputTextboxNotices[1], "Custom text and surface styling is not available for this widget yet.");
}

// A border is switched on by its colour: ticking "Border color" makes the
// thickness editable and starts the colour at the blue-grey, whatever it was;
// clearing it greys the thickness again and keeps the thickness value.
TEST(GuiAppearanceRules, TheBorderThicknessWaitsForABorderColour) {
    GuiWidgetStyle style;
    style.border_width = 5;
    EXPECT_FALSE(gui_border_thickness_editable(style));
    tick_gui_style_colour(style.border_color, true);
    EXPECT_EQ(style.border_color, (GuiColor{80, 120, 160, 255}));
    EXPECT_TRUE(gui_border_thickness_editable(style));

    style.border_color = GuiColor{255, 0, 0, 255};
    tick_gui_style_colour(style.border_color, false);
    EXPECT_EQ(style.border_color, std::nullopt);
    EXPECT_FALSE(gui_border_thickness_editable(style));
    EXPECT_EQ(style.border_width, 5);
    tick_gui_style_colour(style.border_color, true);
    EXPECT_EQ(style.border_color, (GuiColor{80, 120, 160, 255})) << "a colour ticked again starts afresh";

    // The other colours take no part in it.
    GuiWidgetStyle coloured;
    coloured.text_color = coloured.background_color = coloured.accent_color = GuiColor{1, 2, 3, 4};
    EXPECT_FALSE(gui_border_thickness_editable(coloured));
}

}  // namespace
}  // namespace narvo
