/*
 * Works out the geometry of a running app from its widget list alone, without drawing. Each
 * widget's rectangle is first made usable, the bounds are built from those rectangles, the content
 * size from the bounds, and the origin from both. A caller must therefore pass the origin the same
 * bounds its content size came from, or the group is off centre.
 */
#include "views/app_builder/runtime_layout.hpp"

#include <algorithm>
#include <cmath>

namespace narvo {

namespace {

// std::max returns its first argument when that is not a number, hence the separate test; infinity
// passes through.
float coordinate(float value) { return std::isnan(value) ? 0.0F : std::max(value, 0.0F); }
float extent(float value, float least) { return std::isnan(value) ? least : std::max(value, least); }

}  // namespace

GuiRect clamped_gui_widget_rect(const GuiWidget& widget) {
    const float x = coordinate(widget.position[0]);
    const float y = coordinate(widget.position[1]);
    return GuiRect{x, y, x + extent(widget.size[0], kGuiMinWidgetWidth), y + extent(widget.size[1], kGuiMinWidgetHeight)};
}

std::optional<GuiRect> gui_app_bounds(const std::vector<GuiWidget>& widgets) {
    std::optional<GuiRect> bounds;
    for (const GuiWidget& widget : widgets) {
        const GuiRect rect = clamped_gui_widget_rect(widget);
        if (!bounds) {
            bounds = rect;
            continue;
        }
        // std::min and std::max keep the held value when the other is not a number.
        bounds->min_x = std::min(bounds->min_x, rect.min_x);
        bounds->min_y = std::min(bounds->min_y, rect.min_y);
        bounds->max_x = std::max(bounds->max_x, rect.max_x);
        bounds->max_y = std::max(bounds->max_y, rect.max_y);
    }
    return bounds;
}

GuiVec2 gui_app_content_size(const std::optional<GuiRect>& bounds) {
    if (!bounds) return kGuiEmptyAppSize;
    return {bounds->width() + 2.0F * kGuiAppMargin, bounds->height() + 2.0F * kGuiAppMargin};
}

// For bounds (100, 50) to (300, 150) the content is 240 x 140. On a 640 x 340 canvas at (0, 0) the
// origin is (120, 70), so the widgets cover x 220 to 420, centred on 320.
GuiVec2 gui_app_origin(GuiVec2 canvas_min, GuiVec2 canvas_size, GuiVec2 content_size, const std::optional<GuiRect>& bounds) {
    const GuiVec2 corner = bounds ? GuiVec2{bounds->min_x, bounds->min_y} : GuiVec2{0.0F, 0.0F};
    return {canvas_min[0] + (canvas_size[0] - content_size[0]) / 2.0F + kGuiAppMargin - corner[0],
            canvas_min[1] + (canvas_size[1] - content_size[1]) / 2.0F + kGuiAppMargin - corner[1]};
}

std::vector<std::size_t> gui_app_drawing_order(const std::vector<GuiWidget>& widgets) {
    std::vector<std::size_t> order;
    order.reserve(widgets.size());
    const auto underneath = [](const GuiWidget& widget) {
        return std::holds_alternative<GuiShape>(widget.kind) || std::holds_alternative<GuiLine>(widget.kind);
    };
    // Two passes keep list order within each group: Button, Line, Label gives 1, 0, 2.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (underneath(widgets[i])) order.push_back(i);
    }
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (!underneath(widgets[i])) order.push_back(i);
    }
    return order;
}

GuiVec2 gui_app_runner_window_size(const std::vector<GuiWidget>& widgets) {
    const GuiVec2 content = gui_app_content_size(gui_app_bounds(widgets));
    return {std::clamp(content[0], 480.0F, 1400.0F), std::clamp(content[1], 320.0F, 900.0F)};
}

}  // namespace narvo
