/*
 * Finds the topmost item under a point and the part of it that was hit. Widgets and nodes share
 * one search, and only nodes are tested for an output dot.
 */
#include "app_builder/hit_test.hpp"

namespace narvo {

namespace {

bool inside(GuiVec2 p, float left, float top, float right, float bottom) {
    return p[0] >= left && p[0] <= right && p[1] >= top && p[1] <= bottom;
}

template <typename Item>
std::optional<GuiHitPart> hit_item(const Item& item, GuiVec2 p, bool has_output) {
    const float left = item.position[0];
    const float top = item.position[1];
    const float right = left + item.size[0];
    const float bottom = top + item.size[1];
    // The order of the tests settles overlaps. On a 120 x 40 node at (0, 0) the corner spans x 108
    // to 120 and y 28 to 40, the dot x 103 to 121 and y 8 to 32; (110, 30) lies in both and
    // resizes. The dot also reaches 1 unit past the right edge.
    if (inside(p, right - 12.0F, bottom - 12.0F, right, bottom)) return GuiHitPart::Resize;
    if (has_output) {
        const float x = right - 8.0F;
        const float y = (top + bottom) / 2.0F;
        if (inside(p, x - 9.0F, y - 12.0F, x + 9.0F, y + 12.0F)) return GuiHitPart::Output;
    }
    if (inside(p, left, top, right, bottom)) return GuiHitPart::Body;
    return std::nullopt;
}

template <typename Item>
std::optional<GuiHit> hit_topmost(const std::vector<Item>& items, GuiVec2 p, bool has_output) {
    // Walks from the last item, the topmost, to the first; an empty list ends the loop at once.
    for (std::size_t i = items.size(); i-- > 0;) {
        if (const auto part = hit_item(items[i], p, has_output)) return GuiHit{i, *part};
    }
    return std::nullopt;
}

}  // namespace

std::optional<GuiHit> hit_gui_widget(const std::vector<GuiWidget>& widgets, GuiVec2 p) { return hit_topmost(widgets, p, false); }

std::optional<GuiHit> hit_gui_node(const std::vector<GuiBlock>& blocks, GuiVec2 p) { return hit_topmost(blocks, p, true); }

}  // namespace narvo
