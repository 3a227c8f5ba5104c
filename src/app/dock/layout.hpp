#pragma once

// Geometry of a dock tree: where each split, tab group and tab body lies, and
// which drop zone a pointer position over a tab body means.

#include "app/dock/state.hpp"

namespace narvo::dock {

struct LayoutMetrics {
    float tab_bar_height = 24.0f;
    float splitter_width = 4.0f;
};

// Writes the rect of every node of the tree for the given area and the
// viewport (tab body) of every leaf.
void layout_tree(Tree& tree, Rect area, const LayoutMetrics& metrics);

// The rect of the splitter handle between the two children of a split node.
Rect splitter_rect(const Node& split, const LayoutMetrics& metrics);
// The split fraction that puts the splitter at the pointer, kept within 5..95 %.
float fraction_at(const Node& split, Point pointer);

enum class DropZone { Center, Left, Right, Top, Bottom };

// The outer quarter of each side of a tab body splits in that direction; the
// middle adds the tab to the group.
DropZone drop_zone(Rect body, Point pointer);
// The area a dropped tab would take, for the drop preview.
Rect drop_preview_rect(Rect body, DropZone zone);
SplitSide split_side_of(DropZone zone);

// Where a floating window may be: no larger than the bounds (the main window)
// and placed so that its whole title bar lies inside them; the rest of it may
// reach past the bottom edge. A rect that already fits comes back unchanged.
Rect keep_title_bar_inside(Rect window, Rect bounds, float title_bar_height);
// The same, but the whole window inside (for a window just dropped or ejected).
Rect keep_window_inside(Rect window, Rect bounds);

}  // namespace narvo::dock
