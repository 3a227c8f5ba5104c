/*
 * Takes widgets, blocks and links out of the document by identifier. Both entry points push an
 * undo snapshot before they touch a list, so that the snapshot still holds the old items and the
 * old selection. The selection is reset only after the erase, because the erase reads its
 * identifiers from there.
 */
#include "app_builder/deletion.hpp"

#include "app_builder/selection.hpp"

#include <algorithm>

namespace narvo {

namespace {

bool holds(const std::vector<std::uint64_t>& ids, std::uint64_t id) { return std::ranges::find(ids, id) != ids.end(); }

void erase_widgets(GuiAppWorkspaceState& state, const std::vector<std::uint64_t>& ids) {
    std::erase_if(state.widgets, [&](const GuiWidget& widget) { return holds(ids, widget.id); });
}

void erase_blocks(GuiAppWorkspaceState& state, const std::vector<std::uint64_t>& ids) {
    std::erase_if(state.blocks, [&](const GuiBlock& block) { return holds(ids, block.id); });
    // A link goes when either end is erased, so no link is left naming a block that this call
    // removed.
    std::erase_if(state.connections, [&](const GuiBlockConnection& link) { return holds(ids, link.from) || holds(ids, link.to); });
}

}  // namespace

bool delete_gui_selection(GuiAppWorkspaceState& state) {
    if (!state.selected_widgets.empty()) {
        state.push_undo_snapshot();
        // The helper gets a reference to the live selection list, so clearing the selection first
        // would leave it nothing to erase.
        erase_widgets(state, state.selected_widgets);
        clear_gui_selection(state);
    } else if (!state.selected_blocks.empty()) {
        state.push_undo_snapshot();
        erase_blocks(state, state.selected_blocks);
        clear_gui_selection(state);
        state.pending_link_from.reset();
    } else if (state.selected_widget) {
        state.push_undo_snapshot();
        erase_widgets(state, {*state.selected_widget});
        clear_gui_selection(state);
        if (!state.widgets.empty()) state.selected_widget = state.widgets.front().id;
    } else if (state.selected_block) {
        state.push_undo_snapshot();
        erase_blocks(state, {*state.selected_block});
        clear_gui_selection(state);
        if (!state.blocks.empty()) state.selected_block = state.blocks.front().id;
        state.pending_link_from.reset();
    } else if (state.selected_connection) {
        state.push_undo_snapshot();
        const auto [from, to] = *state.selected_connection;
        // Only the ends are compared, not the branch: a True and a False link between the same two
        // blocks both go.
        std::erase_if(state.connections, [&](const GuiBlockConnection& link) { return link.from == from && link.to == to; });
        state.selected_connection.reset();
    } else {
        return false;
    }
    return true;
}

void delete_gui_link_at(GuiAppWorkspaceState& state, std::size_t index) {
    // The range check comes before the snapshot, so a stale index leaves no empty undo step.
    if (index >= state.connections.size()) return;
    state.push_undo_snapshot();
    state.connections.erase(state.connections.begin() + static_cast<std::ptrdiff_t>(index));
    state.selected_connection.reset();
}

}  // namespace narvo
