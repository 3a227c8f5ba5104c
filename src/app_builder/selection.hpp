#pragma once

// The editor's selection: one widget, one block, one link, or several widgets
// or several blocks, and the rules that keep those apart.

#include "app_builder/document.hpp"

#include <cstdint>
#include <vector>

namespace narvo {

// Sorted, without repeats; clears the block and link selection; one id becomes
// the single widget selection, two or more the multiple one.
void set_gui_widget_selection(GuiAppWorkspaceState& state, std::vector<std::uint64_t> ids);
// The same for blocks; clears the widget and link selection.
void set_gui_block_selection(GuiAppWorkspaceState& state, std::vector<std::uint64_t> ids);

// A click on widget `id`: alone it becomes the only selection; with Shift or
// Ctrl (`additive`) it joins the widget selection or leaves it.
void click_gui_widget(GuiAppWorkspaceState& state, std::uint64_t id, bool additive);
// The same for a block on the logic canvas.
void click_gui_block(GuiAppWorkspaceState& state, std::uint64_t id, bool additive);

// Clears every selection.
void clear_gui_selection(GuiAppWorkspaceState& state);

// What the inspector shows, first rule only: a multiple selection wins over a
// link, a link over single items, a widget over a block.
void normalize_gui_inspector_selection(GuiAppWorkspaceState& state);

bool is_gui_widget_selected(const GuiAppWorkspaceState& state, std::uint64_t id);
bool is_gui_block_selected(const GuiAppWorkspaceState& state, std::uint64_t id);

}  // namespace narvo
