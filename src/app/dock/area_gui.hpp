#pragma once

#include <string_view>

struct ImRect;

namespace narvo {

class AppTabViewer;
namespace dock {
struct DockState;
}

// Shown in place of a workspace that holds no tab, one line per line feed.
// It points at the top panel's View menu, which opens tabs.
inline constexpr std::string_view empty_workspace_hint_text =
    "There is currently no active window.\nPlease click the menu to add a window.";

// Draws a workspace's dock layout into the area (tab groups, splitters,
// floating windows, tab dragging, close buttons and context menus), every tab
// body through the tab viewer; a layout without any tab shows the hint instead.
void show_dock_area(AppTabViewer& viewer, dock::DockState& state, const ImRect& area);

}  // namespace narvo
