// Where a running app's widgets go and how large the runner window opens.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app_builder/document.hpp"
#include "views/app_builder/runtime_layout.hpp"

namespace narvo {
namespace {

// Builds a widget with only kind, place and size set; the layout functions tested here are given
// nothing else.
GuiWidget placed(GuiVec2 position, GuiVec2 size, GuiWidgetKind kind = GuiLabel{}) {
    GuiWidget widget;
    widget.kind = std::move(kind);
    widget.position = position;
    widget.size = size;
    return widget;
}

constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// The size is the widgets' extent plus 20 on each side, then held within 480..1400 by 320..900.
// The tall app is 600 x 2000, giving 640 x 2040 and so 640 x 900. With no widgets there is no
// extent, and a fixed 920 x 520 is used.
TEST(RuntimeLayout, RunnerWindowSizes) {
    struct Case {
        const char* name;
        std::vector<GuiWidget> widgets;
        GuiVec2 expected;
    };
    const std::vector<Case> cases = {
        {"one small widget is raised to the least size", {placed({10, 20}, {100, 30})}, {480, 320}},
        {"a wide app stops at 1400", {placed({0, 0}, {100, 30}), placed({1900, 0}, {100, 30})}, {1400, 320}},
        {"no widgets", {}, {920, 520}},
        {"a tall app stops at 900", {placed({0, 0}, {600, 2000})}, {640, 900}},
        {"negative places count as 0, tiny sizes as 60 x 24", {placed({-50, -50}, {10, 10}), placed({500, 300}, {10, 10})}, {600, 364}},
        {"not-a-number places and sizes", {placed({kFloatNaN, kFloatNaN}, {kFloatNaN, kFloatNaN}), placed({500, 300}, {60, 24})}, {600, 364}},
    };
    for (const Case& c : cases) EXPECT_EQ(gui_app_runner_window_size(c.widgets), c.expected) << c.name;
    // The demo app opens at 908 x 404: its widgets span 24..892 and 40..404.
    EXPECT_EQ(gui_app_runner_window_size(GuiAppWorkspaceState::make_default().widgets), (GuiVec2{908, 404}));
}

TEST(RuntimeLayout, ClampedRectanglesAndBounds) {
    // The place is raised to 0 before the size is added: the right edge is 0 + 60, not -50 + 60.
    EXPECT_EQ(clamped_gui_widget_rect(placed({-50, 30}, {10, 10})), (GuiRect{0, 30, 60, 54}));
    EXPECT_EQ(gui_app_bounds({}), std::nullopt);
    const auto bounds = gui_app_bounds({placed({100, 50}, {200, 100}), placed({20, 300}, {60, 24})});
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, (GuiRect{20, 50, 300, 324}));
    // The bounds span 280 x 274, and 20 on each side makes 320 x 314.
    EXPECT_EQ(gui_app_content_size(bounds), (GuiVec2{320, 314}));
    EXPECT_EQ(gui_app_content_size(std::nullopt), (GuiVec2{920, 520}));
}

TEST(RuntimeLayout, TheGroupIsCentredOrStartsTwentyFromTheCorner) {
    const auto bounds = gui_app_bounds({placed({100, 50}, {200, 100})});
    const GuiVec2 content = gui_app_content_size(bounds);  // 240 x 140
    // A larger canvas: the group's box sits in its middle.
    const GuiVec2 centred = gui_app_origin({10, 20}, {640, 480}, content, bounds);
    // The origin is where the app's own (0, 0) lands. Half the spare room is (640 - 240) / 2 = 200
    // across and (480 - 140) / 2 = 170 down; adding the margin and taking off the bounds' corner
    // (100, 50) gives (130, 160).
    EXPECT_EQ(centred, (GuiVec2{10 + 200 + 20 - 100, 20 + 170 + 20 - 50}));
    EXPECT_FLOAT_EQ(centred[0] + 100 + 100, 10 + 320);  // the box's centre is the canvas's
    // A canvas exactly the content's size (the scrolling case): 20 from its corner.
    const GuiVec2 scrolled = gui_app_origin({0, 0}, content, content, bounds);
    // With no spare room the origin is (-80, -30), negative because the group's corner, not (0,
    // 0), must land 20 in.
    EXPECT_EQ((GuiVec2{scrolled[0] + 100, scrolled[1] + 50}), (GuiVec2{20, 20}));
    EXPECT_EQ(gui_app_origin({0, 0}, {920, 520}, {920, 520}, std::nullopt), (GuiVec2{20, 20}));
}

TEST(RuntimeLayout, ShapesAndLinesAreDrawnFirst) {
    const std::vector<GuiWidget> widgets = {placed({0, 0}, {60, 24}, GuiButton{}), placed({0, 0}, {60, 24}, GuiShape{}),
                                            placed({0, 0}, {60, 24}, GuiLabel{}), placed({0, 0}, {60, 24}, GuiLine{})};
    // The result holds indices, not widgets. Shapes and lines come first so that they lie beneath
    // the other widgets, and both groups keep their document order: 1 before 3, then 0 before 2.
    EXPECT_EQ(gui_app_drawing_order(widgets), (std::vector<std::size_t>{1, 3, 0, 2}));
}

}  // namespace
}  // namespace narvo
