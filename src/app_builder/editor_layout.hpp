#pragma once

// The editor tab's geometry as plain arithmetic: its columns, the two
// canvases' sizes, moving and resizing items on them, the selection
// rectangle, the palette's groups, the tiles' scales and where the two
// windows of the exchange with an outside AI open.

#include "app_builder/document.hpp"

#include <vector>

namespace narvo {

inline constexpr float kGuiMinItemWidth = 80.0F;
inline constexpr float kGuiMinItemHeight = 30.0F;
inline constexpr float kGuiInspectorMinWidth = 260.0F;
inline constexpr float kGuiInspectorMaxWidth = 640.0F;
inline constexpr float kGuiResizeHandleWidth = 7.0F;
// The canvas column's least width with the Inspector beside it (the canvas
// widens to 360 before the Inspector widens past 260) and below it (a
// narrower tab scrolls sideways).
inline constexpr float kGuiBesideCanvasMinWidth = 240.0F;
inline constexpr float kGuiStackedColumnMinWidth = 200.0F;

struct GuiEditorColumns {
    float palette = 0.0F;
    float inspector_limit = 0.0F;
    float inspector = 0.0F;
    float canvas = 0.0F;
    // In a tab too narrow for the palette, a 240-point canvas and the
    // 260-point Inspector side by side, the Inspector stands below the
    // canvases, as wide as their column.
    bool inspector_below = false;
};

float gui_palette_width(bool expanded, float side_panel_width);
// The columns of a row `width` wide; the inspector width is kept between 260 and the limit.
GuiEditorColumns gui_editor_columns(float width, float palette_width, float inspector_width);
// The least height of each canvas while the Inspector stands below them.
inline constexpr float kGuiStackedCanvasMinHeight = 120.0F;
// The height of each canvas (its header included) in an editor row `height`
// high: half of what the gap between them leaves, as with the Inspector
// beside them; with the Inspector below, at least 120, the row then scrolling
// down to the Inspector.
float gui_canvas_height(float height, float item_spacing, bool inspector_below);
// The Inspector's height below the canvases of a row `height` high: the
// row's own, so that scrolled to it fills the tab.
float gui_inspector_below_height(float height);
// The width of the row of those columns with the handle and the gaps between them.
float gui_editor_row_width(const GuiEditorColumns& columns);
// The inspector width after the handle was dragged `dx` (left widens it).
float dragged_gui_inspector_width(float inspector_width, float dx, float limit);

// The widget canvas: at least 920 x 520, the column's size otherwise.
GuiVec2 gui_widget_canvas_size(float column_width, float height);
// The logic canvas: at least 1120 x 680, and 32 beyond the farthest node.
GuiVec2 gui_logic_canvas_size(const std::vector<GuiBlock>& blocks, float column_width, float height);

// `position` + `delta`, each axis kept within [0, canvas - size].
GuiVec2 moved_gui_position(GuiVec2 position, GuiVec2 delta, GuiVec2 size, GuiVec2 canvas);
// `size` + `delta`, at least 80 x 30.
GuiVec2 resized_gui_size(GuiVec2 size, GuiVec2 delta);

// A selection rectangle counts only with a diagonal longer than 6.
bool is_gui_marquee(GuiVec2 a, GuiVec2 b);
// Whether the item at `position` of `size` meets the rectangle a-b (touching counts).
bool gui_rect_meets(GuiVec2 position, GuiVec2 size, GuiVec2 a, GuiVec2 b);

// Each of the palette's two group areas: half of what is left after the gap, never negative.
float gui_palette_group_height(float height, float item_spacing);

// The tile scales of a widget of `size` with its style's font and visual scales.
struct GuiTileScales {
    float s = 1.0F;
    float font = 1.0F;
    float visual = 1.0F;
};
GuiTileScales gui_tile_scales(GuiVec2 size, float font_scale, float visual_scale);

// Where a window w wide and at most h high opens under (or over) `anchor`
// inside `screen`: its top-left corner.
GuiVec2 gui_popup_position(const GuiArea& anchor, const GuiArea& screen, float w, float h);
// The Copy AI Guide window's width and greatest height on `screen`.
GuiVec2 gui_guide_window_size(const GuiArea& screen);
// The Paste AI App window's width and greatest height on `screen`.
GuiVec2 gui_paste_window_size(const GuiArea& screen);

}  // namespace narvo
