#pragma once

// The one place new widgets and blocks are made: the editor's palette clicks
// and the canvases' drops. A new item gets a free id, a name no item of its
// list has, its kind's defaults and a place, and becomes the selection; one
// undo snapshot is recorded before it.

#include "app_builder/document.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The first of "base_1", "base_2", ... that none of `existing` equals (byte for byte).
std::string unique_gui_name(std::string_view base, const std::vector<std::string>& existing);
std::string unique_gui_widget_name(const std::vector<GuiWidget>& widgets, std::string_view base);
std::string unique_gui_block_name(const std::vector<GuiBlock>& blocks, std::string_view base);

// Where an item added without a drop point goes, a widget on the widget canvas
// and a block on the logic canvas alike: the first free slot, row by row, of
// the canvas's visible part `view` (when it was drawn), else 16 units below
// the lowest item. A slot is free when a 132 x 38 box there keeps 8 units
// from every item (left, top, right, bottom), each counting as at least that box.
GuiVec2 free_gui_slot(const std::optional<GuiArea>& view, const std::vector<GuiArea>& items);

// Adds one item of `kind` at `drop_point` (canvas units), or at its default
// place. With no free id left nothing is added and the event log says so.
void create_gui_item(GuiAppWorkspaceState& state, GuiPaletteKind kind, std::optional<GuiVec2> drop_point = std::nullopt);

}  // namespace narvo
