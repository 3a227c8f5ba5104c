/*
 * Keeps the selection fields of the workspace state from contradicting each other. Widgets and
 * blocks each have an optional single id and a list for several, and the setters pick the field by
 * the number of distinct ids. Additive clicks work out a new id list and pass it through those
 * setters, while plain clicks clear everything and fill the single field. The normalizer handles
 * states in which several of the fields are filled at once.
 */
#include "app_builder/selection.hpp"

#include <algorithm>

namespace narvo {

namespace {

// Sorting comes first because unique only finds equal neighbours: 7, 3, 7 becomes 3, 7.
void sort_unique(std::vector<std::uint64_t>& ids) {
    std::ranges::sort(ids);
    const auto repeated = std::ranges::unique(ids);
    ids.erase(repeated.begin(), repeated.end());
}

// The selection after an additive click on `id`: from the multiple selection,
// or the single one, with `id` taken out or added.
std::vector<std::uint64_t> toggled(const std::vector<std::uint64_t>& multiple, const std::optional<std::uint64_t>& single,
                                   std::uint64_t id) {
    std::vector<std::uint64_t> ids = multiple;
    // The single id seeds the list only when no multiple selection exists: with 4 selected, an
    // additive click on 9 gives 4, 9.
    if (ids.empty() && single) ids.push_back(*single);
    if (const auto found = std::ranges::find(ids, id); found != ids.end()) ids.erase(found);
    else ids.push_back(id);
    return ids;
}

}  // namespace

void set_gui_widget_selection(GuiAppWorkspaceState& state, std::vector<std::uint64_t> ids) {
    sort_unique(ids);
    state.selected_block.reset();
    state.selected_blocks.clear();
    state.selected_connection.reset();
    state.selected_widget.reset();
    state.selected_widgets.clear();
    // An additive click that leaves one id moves it back to the single field, and an empty list
    // leaves nothing selected.
    if (ids.size() == 1) state.selected_widget = ids.front();
    else if (ids.size() > 1) state.selected_widgets = std::move(ids);
}

void set_gui_block_selection(GuiAppWorkspaceState& state, std::vector<std::uint64_t> ids) {
    sort_unique(ids);
    state.selected_widget.reset();
    state.selected_widgets.clear();
    state.selected_connection.reset();
    state.selected_block.reset();
    state.selected_blocks.clear();
    if (ids.size() == 1) state.selected_block = ids.front();
    else if (ids.size() > 1) state.selected_blocks = std::move(ids);
}

void click_gui_widget(GuiAppWorkspaceState& state, std::uint64_t id, bool additive) {
    if (additive) {
        set_gui_widget_selection(state, toggled(state.selected_widgets, state.selected_widget, id));
        return;
    }
    clear_gui_selection(state);
    state.selected_widget = id;
}

void click_gui_block(GuiAppWorkspaceState& state, std::uint64_t id, bool additive) {
    if (additive) {
        set_gui_block_selection(state, toggled(state.selected_blocks, state.selected_block, id));
        return;
    }
    clear_gui_selection(state);
    state.selected_block = id;
}

void clear_gui_selection(GuiAppWorkspaceState& state) {
    state.selected_widget.reset();
    state.selected_widgets.clear();
    state.selected_block.reset();
    state.selected_blocks.clear();
    state.selected_connection.reset();
}

void normalize_gui_inspector_selection(GuiAppWorkspaceState& state) {
    // The lists are only read here; what gives way is the link and the single items.
    if (!state.selected_widgets.empty() || !state.selected_blocks.empty()) {
        state.selected_connection.reset();
        state.selected_widget.reset();
        state.selected_block.reset();
    } else if (state.selected_connection) {
        state.selected_widget.reset();
        state.selected_block.reset();
    } else if (state.selected_widget && state.selected_block) {
        state.selected_block.reset();
    }
}

bool is_gui_widget_selected(const GuiAppWorkspaceState& state, std::uint64_t id) {
    // An empty optional equals no id, so the single field needs no separate check.
    return state.selected_widget == id || std::ranges::find(state.selected_widgets, id) != state.selected_widgets.end();
}

bool is_gui_block_selected(const GuiAppWorkspaceState& state, std::uint64_t id) {
    return state.selected_block == id || std::ranges::find(state.selected_blocks, id) != state.selected_blocks.end();
}

}  // namespace narvo
