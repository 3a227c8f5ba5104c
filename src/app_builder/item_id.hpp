#pragma once

// Handing out the identifier of a new widget or block.

#include "app_builder/document.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace narvo {

// Takes the next identifier no widget or block has, from `next_id` (0 counts
// as 1) upwards, and moves `next_id` past it. With none left the document is
// unchanged and the error says so.
std::expected<std::uint64_t, std::string> take_gui_item_id(GuiAppWorkspaceState& document);

}  // namespace narvo
