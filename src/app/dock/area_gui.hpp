#pragma once

#include <string_view>

struct ImRect;

namespace narvo {

class AppTabViewer;
namespace dock {
struct DockState;
}

// Shown in place of a workspace that holds no tab, one line per line feed.
// It names what the window offers today to get tabs back: tabs cannot be
// opened from the window until it has its View menu.
inline constexpr std::string_view empty_workspace_hint_text =
    "This workspace has no tabs.\nSwitch to another workspace in the bar above,\nor restart Narvo to get the default tabs back.";

// Draws a workspace's dock layout into the area (tab groups, splitters,
// floating windows, tab dragging, close buttons and context menus), every tab
// body through the tab viewer; a layout without any tab shows the hint instead.
void show_dock_area(AppTabViewer& viewer, dock::DockState& state, const ImRect& area);

}  // namespace narvo
