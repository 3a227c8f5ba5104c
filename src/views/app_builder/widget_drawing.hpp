#pragma once

// Drawing one App Builder widget as the operator sees and uses it: every
// widget kind from its kind fields and style, in the child area the caller
// made at the widget's rectangle. Buttons, Toggles and input Textboxes are
// operated here; the caller queues a widget click when a Button was clicked
// or a Toggle changed. The gauge, shape and line drawings are shared with
// the editor's tiles.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app_builder/widget.hpp"
#include "views/app_builder/widget_geometry.hpp"

struct ImDrawList;

namespace narvo {

// A stored straight-alpha colour as the painter's colour.
std::uint32_t gui_paint_color(const GuiColor& color);

// Draws the widget filling the current child area; true when a Button was
// clicked with the primary button or a Toggle changed in this frame. A value
// the widget withholds is drawn as a dash, hovered with why when nothing can
// decode its signal.
bool draw_gui_widget(GuiWidget& widget);

// What a Gauge, Metric or Progress shows in place of a value it withholds.
inline constexpr std::string_view kGuiWithheldValue = "\u2014";

// One line of text placed in `rect` (less 6 on every side) by the style's alignments.
void draw_gui_text_in_rect(ImDrawList& painter, const GuiRect& rect, std::string_view text, const GuiWidgetStyle& style,
                           float font_size, std::uint32_t color);

struct GuiGaugeLook {
    std::uint32_t text_color = 0;
    float font_scale = 1.0F;
    float visual_scale = 1.0F;
    std::optional<GuiColor> accent;
};
// The half-circle gauge: track, value arc to `fraction`, needle, hub, label above, the value's text below it.
void draw_gui_gauge(ImDrawList& painter, GuiPoint centre, float radius, float fraction, std::string_view value_text,
                    std::string_view label, const GuiGaugeLook& look);

// A shape's outline in `rect`, never filled.
void draw_gui_shape(ImDrawList& painter, const GuiRect& rect, GuiShapeKind shape, float stroke_width, std::uint32_t color);

// The line widget in `rect` with its two ends.
void draw_gui_line(ImDrawList& painter, const GuiRect& rect, const GuiLine& line, std::uint32_t color);
void draw_gui_line_end(ImDrawList& painter, GuiPoint at, GuiPoint direction, float stroke_width, std::uint32_t color,
                       GuiLineEnd end);

}  // namespace narvo
