/*
 * Works out sizes and positions for the editor's columns, canvases, tiles, popups and windows as
 * pure arithmetic, with no drawing and no stored state. The column widths come first:
 * gui_editor_columns decides whether the inspector fits beside the canvases or goes below them,
 * and the height and row functions take that decision as input. The canvas sizes in turn bound how
 * far an item can be moved. Lower limits are mostly applied last, so a tiny area gives a small
 * usable size, not a negative one.
 */
#include "app_builder/editor_layout.hpp"

#include <algorithm>
#include <cmath>

namespace narvo {

float gui_palette_width(bool expanded, float side_panel_width) {
    return expanded ? std::max(side_panel_width, 64.0F) : 64.0F;
}

GuiEditorColumns gui_editor_columns(float width, float palette_width, float inspector_width) {
    GuiEditorColumns columns;
    columns.palette = palette_width;
    const float rest = width - palette_width - 360.0F - kGuiResizeHandleWidth - 20.0F;
    // The minimum is applied to the remaining room before the maximum, so a narrow window still
    // gives a usable limit.
    columns.inspector_limit = std::min(kGuiInspectorMaxWidth, std::max(kGuiInspectorMinWidth, rest));
    // A width that is not a number takes the lower bound.
    const float wanted = std::isnan(inspector_width) ? kGuiInspectorMinWidth : inspector_width;
    columns.inspector = std::min(columns.inspector_limit, std::max(kGuiInspectorMinWidth, wanted));
    // The inspector drops below once the palette, the narrowest canvas, the handle, the narrowest
    // inspector and 20 units of spacing no longer fit in one row.
    columns.inspector_below = width < palette_width + kGuiBesideCanvasMinWidth + kGuiResizeHandleWidth + kGuiInspectorMinWidth + 20.0F;
    // Beside the inspector the canvas takes exactly what is left, so the parts add up to the full
    // width. Stacked, it has a floor of its own and the row may be wider than the window.
    columns.canvas = columns.inspector_below ? std::max(width - palette_width - 20.0F, kGuiStackedColumnMinWidth)
                                             : width - palette_width - columns.inspector - kGuiResizeHandleWidth - 20.0F;
    return columns;
}

float gui_canvas_height(float height, float item_spacing, bool inspector_below) {
    // Two canvases share the height with one gap between them: a height of 610 with a spacing of
    // 10 gives 300 each.
    const float each = std::max((height - std::max(item_spacing, 2.0F)) / 2.0F, 0.0F);
    return inspector_below ? std::max(each, kGuiStackedCanvasMinHeight) : each;
}

float gui_inspector_below_height(float height) {
    return std::max(height, kGuiStackedCanvasMinHeight);
}

float gui_editor_row_width(const GuiEditorColumns& columns) {
    if (columns.inspector_below) return columns.palette + columns.canvas + 20.0F;
    return columns.palette + columns.canvas + kGuiResizeHandleWidth + columns.inspector + 20.0F;
}

float dragged_gui_inspector_width(float inspector_width, float dx, float limit) {
    // The width shrinks as dx grows, as for a handle on the inspector's left edge: 340 with a dx
    // of 20 becomes 320, within the limits.
    return std::min(limit, std::max(kGuiInspectorMinWidth, inspector_width - dx));
}

GuiVec2 gui_widget_canvas_size(float column_width, float height) {
    return {std::max(column_width, 920.0F), std::max(height, 520.0F)};
}

GuiVec2 gui_logic_canvas_size(const std::vector<GuiBlock>& blocks, float column_width, float height) {
    GuiVec2 extent{0.0F, 0.0F};
    for (const GuiBlock& block : blocks) {
        // A negative position counts as 0, and a size below the minimum as the minimum. A block at
        // x 1164 and 220 wide reaches 1384, and the 32 units of margin added below make the canvas
        // 1416 wide unless the column is wider.
        extent[0] = std::max(extent[0], std::max(block.position[0], 0.0F) + std::max(block.size[0], kGuiMinItemWidth));
        extent[1] = std::max(extent[1], std::max(block.position[1], 0.0F) + std::max(block.size[1], kGuiMinItemHeight));
    }
    return {std::max(extent[0] + 32.0F, std::max(column_width, 1120.0F)),
            std::max(extent[1] + 32.0F, std::max(height, 680.0F))};
}

GuiVec2 moved_gui_position(GuiVec2 position, GuiVec2 delta, GuiVec2 size, GuiVec2 canvas) {
    GuiVec2 moved;
    for (std::size_t axis = 0; axis < 2; ++axis) {
        // Never below 0, because std::clamp needs its upper bound to be no less than its lower
        // one; an item larger than the canvas therefore stays at 0. On a canvas of 920 an item 160
        // wide stops at 760.
        const float high = std::max(0.0F, canvas[axis] - size[axis]);
        const float wanted = position[axis] + delta[axis];
        moved[axis] = std::isfinite(wanted) ? std::clamp(wanted, 0.0F, high) : 0.0F;
    }
    return moved;
}

GuiVec2 resized_gui_size(GuiVec2 size, GuiVec2 delta) {
    const auto grown = [](float length, float change, float least) {
        const float wanted = length + change;
        return std::isfinite(wanted) ? std::max(wanted, least) : least;
    };
    return {grown(size[0], delta[0], kGuiMinItemWidth), grown(size[1], delta[1], kGuiMinItemHeight)};
}

bool is_gui_marquee(GuiVec2 a, GuiVec2 b) {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    // Compares squares to avoid a root: the drag must be longer than 6 units. A move of (6, 0)
    // gives 36 and is still a click, while (5, 4) gives 41 and is a marquee.
    return dx * dx + dy * dy > 36.0F;
}

bool gui_rect_meets(GuiVec2 position, GuiVec2 size, GuiVec2 a, GuiVec2 b) {
    // The two corners may come in any order, since a drag can go up or to the left.
    const float left = std::min(a[0], b[0]);
    const float right = std::max(a[0], b[0]);
    const float top = std::min(a[1], b[1]);
    const float bottom = std::max(a[1], b[1]);
    // Edges that only touch count as meeting.
    return position[0] <= right && position[0] + size[0] >= left && position[1] <= bottom && position[1] + size[1] >= top;
}

float gui_palette_group_height(float height, float item_spacing) {
    const float gap = std::max(item_spacing, 2.0F);
    return std::max(0.0F, (height - gap) / 2.0F);
}

GuiTileScales gui_tile_scales(GuiVec2 size, float font_scale, float visual_scale) {
    const float by_width = size[0] / 160.0F;
    const float by_height = size[1] / 60.0F;
    // A tile of 320 by 90 gives 2 and 1.5, and the smaller wins so that the content fits both
    // ways. If one ratio is not a number the other is used: std::min returns its first argument
    // when the second is NaN, so only the first needs a test.
    float s = std::isnan(by_width) ? by_height : std::min(by_width, by_height);
    // Tiles smaller than 160 by 60 are not scaled down, as the scale starts at 1.
    s = std::isnan(s) ? 1.0F : std::clamp(s, 1.0F, 3.2F);
    const auto scaled = [&](float factor) {
        const float value = factor * s;
        return std::isnan(value) ? 1.0F : std::clamp(value, 0.45F, 4.0F);
    };
    return {s, scaled(font_scale), scaled(visual_scale)};
}

GuiVec2 gui_popup_position(const GuiArea& anchor, const GuiArea& screen, float w, float h) {
    const float a_left = anchor[0], a_top = anchor[1], a_bottom = anchor[3];
    const auto [s_left, s_top, s_right, s_bottom] = screen;
    // The left margin is applied last, so a popup wider than the screen starts at the margin and
    // runs over on the right.
    const float x = std::max(s_left + 8.0F, std::min(a_left, s_right - 8.0F - w));
    float y = a_bottom + 4.0F;
    // Below the anchor is preferred, then above, then wherever it fits. On a screen from 0 to 600,
    // with an anchor from 500 to 530 and a height of 200, below would end at 734, past 592, so the
    // popup goes above at 296.
    if (y + h > s_bottom - 8.0F) {
        if (a_top - 4.0F - h >= s_top + 8.0F) y = a_top - 4.0F - h;
        else y = std::max(s_top + 8.0F, std::min(a_bottom + 4.0F, s_bottom - 8.0F - h));
    }
    return {x, y};
}

GuiVec2 gui_guide_window_size(const GuiArea& screen) {
    const float width = screen[2] - screen[0];
    const float height = screen[3] - screen[1];
    return {std::max(std::min(width - 16.0F, 520.0F), 1.0F), std::max(std::min(height - 16.0F, 390.0F), 1.0F)};
}

GuiVec2 gui_paste_window_size(const GuiArea& screen) {
    const float width = screen[2] - screen[0];
    const float height = screen[3] - screen[1];
    // The last cap, 16 less than the screen, beats the preferred minimum: at a width of 430 the
    // preferred 420 becomes 414.
    return {std::max(std::min(std::min(720.0F, std::max(420.0F, width - 32.0F)), width - 16.0F), 1.0F),
            std::max(std::min(std::min(520.0F, std::max(320.0F, height - 48.0F)), height - 16.0F), 1.0F)};
}

}  // namespace narvo
