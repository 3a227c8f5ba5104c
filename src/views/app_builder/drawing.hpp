#pragma once

// The painted pieces of the editor's canvases (drawing code): the canvas's
// frame, the schematic widget tiles of edit mode, the Shape and Line outlines
// beneath them, the logic nodes, resize grips and selection rectangles.

#include "app_builder/document.hpp"
#include "widgets/metrics.hpp"

#include <imgui.h>
#include <string_view>

namespace narvo {

// A canvas's background from `min` to `max` in `fill`, its grey border, the
// `accent` line along its top and the `accent` frame of its visible part.
void draw_gui_canvas_chrome(ImDrawList* draw, ImVec2 min, ImVec2 max, ImVec2 visible_min, ImVec2 visible_max, ImU32 fill,
                            ImU32 accent, const ViewUiMetrics& metrics);
void draw_gui_resize_grip(ImDrawList* draw, ImVec2 bottom_right);
void draw_gui_marquee(ImDrawList* draw, ImVec2 a, ImVec2 b);
// `text` with its alignment point at `at` (0 left or top, 0.5 middle, 1 right or bottom).
void draw_gui_text_at(ImDrawList* draw, float size, ImVec2 at, ImVec2 align, ImU32 colour, std::string_view text);

// The tile of a widget that is not a Shape or Line.
void draw_gui_widget_tile(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiWidget& widget, bool selected);
// A Shape or Line widget in edit mode: its outline in one colour, its grip.
void draw_gui_widget_outline(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiWidget& widget, bool selected);

void draw_gui_block_node(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiBlock& block, bool selected, bool link_source);

}  // namespace narvo
