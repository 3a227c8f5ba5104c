#pragma once

struct ImRect;

namespace narvo {

class AppTabViewer;
namespace dock {
struct DockState;
}

// Draws a workspace's dock layout into the area (tab groups, splitters,
// floating windows, tab dragging, close buttons and context menus), every tab
// body through the tab viewer; a layout without any tab shows the hint instead.
void show_dock_area(AppTabViewer& viewer, dock::DockState& state, const ImRect& area);

}  // namespace narvo
