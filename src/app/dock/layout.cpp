/*
 * Computes where the parts of a dock tree lie and what a pointer position on them means.
 * layout_tree must run first, since the splitter functions read the rects it stores in the nodes.
 * Drop zones and previews work on a tab body alone, and the window fitting at the end needs no
 * tree at all. Apart from the layout pass, everything here returns a value and changes nothing.
 */
#include "app/dock/layout.hpp"

#include <algorithm>
#include <cmath>

namespace narvo::dock {
namespace {

void layout_node(Tree& tree, std::size_t index, Rect area, const LayoutMetrics& m) {
    if (!tree.has_node(index)) return;
    Node& node = tree.nodes[index];
    node.rect = area;
    if (node.is_leaf()) {
        // A group lower than its bar gets a body of zero height, never a negative one: with height
        // 10 and a bar of 24 the body starts at the bottom edge.
        node.viewport = Rect{{area.min.x, std::min(area.max.y, area.min.y + m.tab_bar_height)}, area.max};
        return;
    }
    const float half = m.splitter_width * 0.5f;
    const float f = std::clamp(std::isfinite(node.fraction) ? node.fraction : 0.5f, 0.0f, 1.0f);
    Rect first = area;
    Rect second = area;
    if (node.kind == NodeKind::Horizontal) {
        const float at = area.min.x + area.width() * f;
        // With x from 0 to 400, fraction 0.25 and a splitter of 4, the first child ends at 98 and
        // the second starts at 102. The limits matter near fractions 0 and 1, where half a
        // splitter would reach outside the area.
        first.max.x = std::max(area.min.x, at - half);
        second.min.x = std::min(area.max.x, at + half);
    } else {
        const float at = area.min.y + area.height() * f;
        first.max.y = std::max(area.min.y, at - half);
        second.min.y = std::min(area.max.y, at + half);
    }
    layout_node(tree, Tree::left_child(index), first, m);
    layout_node(tree, Tree::right_child(index), second, m);
}

}  // namespace

void layout_tree(Tree& tree, Rect area, const LayoutMetrics& metrics) { layout_node(tree, 0, area, metrics); }

Rect splitter_rect(const Node& split, const LayoutMetrics& metrics) {
    const Rect& r = split.rect;
    const float half = metrics.splitter_width * 0.5f;
    if (split.kind == NodeKind::Horizontal) {
        const float at = r.min.x + r.width() * split.fraction;
        return Rect{{at - half, r.min.y}, {at + half, r.max.y}};
    }
    const float at = r.min.y + r.height() * split.fraction;
    return Rect{{r.min.x, at - half}, {r.max.x, at + half}};
}

float fraction_at(const Node& split, Point pointer) {
    const Rect& r = split.rect;
    // In a split from x = 100 to 300, a pointer at 150 gives 50 / 200 = 0.25. A split without
    // extent divides by zero, and the old fraction is kept.
    const float f = split.kind == NodeKind::Horizontal ? (pointer.x - r.min.x) / r.width() : (pointer.y - r.min.y) / r.height();
    return std::isfinite(f) ? std::clamp(f, 0.05f, 0.95f) : split.fraction;
}

DropZone drop_zone(Rect body, Point p) {
    const float fx = (p.x - body.min.x) / body.width();
    const float fy = (p.y - body.min.y) / body.height();
    // Distance to each edge as a share of the body; the nearest edge within a quarter wins.
    struct Edge {
        float distance;
        DropZone zone;
    };
    const Edge edges[] = {{fx, DropZone::Left}, {1.0f - fx, DropZone::Right}, {fy, DropZone::Top}, {1.0f - fy, DropZone::Bottom}};
    const Edge* best = &edges[0];
    for (const Edge& e : edges) {
        // Strictly less, so a tie goes to the edge listed first: a tenth from both left and top
        // means Left.
        if (e.distance < best->distance) best = &e;
    }
    return best->distance < 0.25f ? best->zone : DropZone::Center;
}

Rect drop_preview_rect(Rect body, DropZone zone) {
    // Half the body, although the zone itself is only a quarter, because move_tab splits at 0.5.
    const float w = body.width() * 0.5f;
    const float h = body.height() * 0.5f;
    switch (zone) {
        case DropZone::Left: return Rect{body.min, {body.min.x + w, body.max.y}};
        case DropZone::Right: return Rect{{body.max.x - w, body.min.y}, body.max};
        case DropZone::Top: return Rect{body.min, {body.max.x, body.min.y + h}};
        case DropZone::Bottom: return Rect{{body.min.x, body.max.y - h}, body.max};
        case DropZone::Center: break;
    }
    return body;
}

SplitSide split_side_of(DropZone zone) {
    switch (zone) {
        case DropZone::Left: return SplitSide::Left;
        case DropZone::Top: return SplitSide::Above;
        case DropZone::Bottom: return SplitSide::Below;
        case DropZone::Right:
        case DropZone::Center: break;
    }
    return SplitSide::Right;
}

namespace {

Rect fit_inside(Rect window, Rect bounds, float visible_height) {
    // A rect that was never drawn, or bounds with no room, stay as they are.
    if (!std::isfinite(window.min.x) || !std::isfinite(window.min.y) || !(bounds.width() > 0) || !(bounds.height() > 0)) {
        return window;
    }
    // The size is cut first, so that the lower limits below do not exceed the upper ones, as
    // std::clamp requires.
    const float width = std::clamp(window.width(), 0.0f, bounds.width());
    const float height = std::clamp(window.height(), 0.0f, bounds.height());
    const float shown = std::min(visible_height, height);
    const float x = std::clamp(window.min.x, bounds.min.x, bounds.max.x - width);
    // With bounds from 0 to 600 and 20 to keep visible, the top can go down to 580; a window 300
    // high that must be wholly visible stops at 300.
    const float y = std::clamp(window.min.y, bounds.min.y, bounds.max.y - shown);
    return Rect::from_min_size({x, y}, width, height);
}

}  // namespace

Rect keep_title_bar_inside(Rect window, Rect bounds, float title_bar_height) {
    return fit_inside(window, bounds, std::max(title_bar_height, 0.0f));
}

Rect keep_window_inside(Rect window, Rect bounds) { return fit_inside(window, bounds, window.height()); }

}  // namespace narvo::dock
