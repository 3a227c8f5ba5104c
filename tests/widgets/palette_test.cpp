#include "widgets/palette.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// The selected-row fill is each view's own: its metrics' three channels in
// order, so the Signal Tree's section default keeps its green.
TEST(Palette, TheSelectionFillComesFromTheViewsMetrics) {
    EXPECT_EQ(selection_fill(ViewUiMetrics::log_monitor_defaults()), (Rgba{218, 236, 246, 255}));
    EXPECT_EQ(selection_fill(ViewUiMetrics::signal_tree_defaults()), (Rgba{190, 235, 205, 255}));
    ViewUiMetrics metrics;
    metrics.selected_fill_r = 1;
    metrics.selected_fill_g = 2;
    metrics.selected_fill_b = 3;
    EXPECT_EQ(selection_fill(metrics), (Rgba{1, 2, 3, 255}));
}

TEST(Palette, WorkspaceColorsRepeatAfterTheEighth) {
    EXPECT_EQ(workspace_color(0), (Rgba{47, 132, 177, 255}));
    EXPECT_EQ(workspace_color(2), (Rgba{230, 140, 60, 255}));
    EXPECT_EQ(workspace_color(10), workspace_color(2));
}

TEST(Palette, AThemedColorFollowsTheTheme) {
    EXPECT_EQ(palette::drag_preview_fill.in(false), (Rgba{250, 250, 250, 220}));
    EXPECT_EQ(palette::drag_preview_fill.in(true), (Rgba{34, 38, 43, 220}));
}

}  // namespace
}  // namespace narvo
