/*
 * Finds a free identifier by gathering the ids of widgets and blocks into one set, since both
 * share one number space, and counting up from the document's counter.
 */
#include "app_builder/item_id.hpp"

#include <limits>
#include <unordered_set>

namespace narvo {

std::expected<std::uint64_t, std::string> take_gui_item_id(GuiAppWorkspaceState& document) {
    std::unordered_set<std::uint64_t> used;
    for (const GuiWidget& widget : document.widgets) used.insert(widget.id);
    for (const GuiBlock& block : document.blocks) used.insert(block.id);
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t id = document.next_id == 0 ? 1 : document.next_id;
    while (used.contains(id)) {
        if (id == kLast) return std::unexpected("No free identifier is left for a new widget or block.");
        ++id;
    }
    // Once the maximum is handed out the counter stays there, as adding 1 would wrap it to 0.
    document.next_id = id == kLast ? kLast : id + 1;
    return id;
}

}  // namespace narvo
