#pragma once

// Where a running app's widgets go: each widget's rectangle with its place
// raised to 0 and its size to at least 60 x 24, the box around them all, the
// canvas that holds them with a margin of 20, the point that centres the
// group, the order they are drawn in, and the runner window's size.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "app_builder/widget.hpp"

namespace narvo {

struct GuiRect {
    float min_x = 0.0F;
    float min_y = 0.0F;
    float max_x = 0.0F;
    float max_y = 0.0F;
    [[nodiscard]] float width() const { return max_x - min_x; }
    [[nodiscard]] float height() const { return max_y - min_y; }
    friend bool operator==(const GuiRect&, const GuiRect&) = default;
};

inline constexpr float kGuiMinWidgetWidth = 60.0F;
inline constexpr float kGuiMinWidgetHeight = 24.0F;
inline constexpr float kGuiAppMargin = 20.0F;
// The canvas of an app without widgets.
inline constexpr GuiVec2 kGuiEmptyAppSize{920.0F, 520.0F};

// The widget's rectangle on the app's own plane: a coordinate below 0 or not
// a number counts as 0, a size below (or not a number) as 60 wide, 24 high.
GuiRect clamped_gui_widget_rect(const GuiWidget& widget);
// The box around every widget's clamped rectangle; none without widgets.
std::optional<GuiRect> gui_app_bounds(const std::vector<GuiWidget>& widgets);
// The bounds plus 40 each way; 920 x 520 without widgets.
GuiVec2 gui_app_content_size(const std::optional<GuiRect>& bounds);
// The screen point of the app plane's (0, 0): the group of widgets centred in
// the canvas, 20 from its top-left corner when the canvas is no larger than the content.
GuiVec2 gui_app_origin(GuiVec2 canvas_min, GuiVec2 canvas_size, GuiVec2 content_size, const std::optional<GuiRect>& bounds);
// Indexes into `widgets`: every Shape and Line first, then the others, each in list order.
std::vector<std::size_t> gui_app_drawing_order(const std::vector<GuiWidget>& widgets);

inline constexpr GuiVec2 kGuiRunnerMinSize{360.0F, 240.0F};
// The runner window's inner size: the content size with its width held to
// 480..1400 and its height to 320..900.
GuiVec2 gui_app_runner_window_size(const std::vector<GuiWidget>& widgets);

}  // namespace narvo
