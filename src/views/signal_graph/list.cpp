/*
 * Holds the rules behind a graph's signal list: row order, selection moves, hiding, removal,
 * reordering by drag and the place of the colour popup. Sorting produces positions and leaves the
 * signals where they are, so a keyboard step needs that order to find the neighbouring row. A drag
 * instead rewrites the selection itself and switches sorting off. The functions keep no state of
 * their own; changes go into the containers passed by reference.
 */
#include "views/signal_graph/list.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "views/signal_graph/model.hpp"

namespace narvo {

namespace {

// -1, 0 or 1 for `a` against `b` by the sort column, ascending.
int compare_rows(const PlottedSignal& a, const PlottedSignal& b, GraphSortColumn column) {
    const auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // std::string_view compares bytes as unsigned chars: UTF-8 byte order, a prefix first.
    switch (column) {
        case GraphSortColumn::Name: return three_way(std::string_view(a.label), std::string_view(b.label));
        case GraphSortColumn::Id: return three_way(a.key.message_id, b.key.message_id);
        case GraphSortColumn::Bus:
            // In the order of the stored numbers: the other sources' negative buses first.
            if (const int bus = three_way(stored_bus(a.key.bus), stored_bus(b.key.bus)); bus != 0) return bus;
            // Reached only when the bus numbers are equal, so the channel label is just the
            // tie-breaker.
            return three_way(std::string_view(a.channel_label), std::string_view(b.channel_label));
    }
    return 0;
}

}  // namespace

std::vector<std::size_t> graph_display_order(std::span<const PlottedSignal> signals, GraphSignalSort sort) {
    std::vector<std::size_t> order(signals.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (sort.direction == GraphSortDirection::Unsorted || order.size() < 2) return order;
    const bool descending = sort.direction == GraphSortDirection::Descending;
    // Descending flips the test instead of reversing the finished order, which would reverse equal
    // rows as well. Labels B, A, B give 1, 0, 2 ascending and 0, 2, 1 descending. Both tests are
    // strict, as std::stable_sort requires.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = compare_rows(signals[a], signals[b], sort.column);
        return descending ? c > 0 : c < 0;
    });
    return order;
}

std::optional<SignalKey> graph_selection_after_step(std::span<const PlottedSignal> signals, std::span<const std::size_t> order,
                                                    const SignalKey& selected, GraphListStep step) {
    // Entries of order index into signals without a check, so the order must have been built for
    // this same list.
    const auto row = std::find_if(order.begin(), order.end(), [&](std::size_t i) { return signals[i].key == selected; });
    if (row == order.end()) return std::nullopt;
    if (step == GraphListStep::Up) {
        // Checked before std::prev, which must not step back from the first element. The selection
        // does not wrap round to the last row.
        if (row == order.begin()) return std::nullopt;
        return signals[*std::prev(row)].key;
    }
    if (std::next(row) == order.end()) return std::nullopt;
    return signals[*std::next(row)].key;
}

std::optional<SignalKey> graph_selection_after_click(const std::optional<SignalKey>& selected, const SignalKey& clicked,
                                                     bool keep_on_reclick) {
    // An empty selection differs from any key, so the first click selects.
    if (selected != clicked || keep_on_reclick) return clicked;
    return std::nullopt;
}

std::optional<SignalKey> graph_selection_after_layout_switch(GraphLayoutMode layout, std::span<const PlottedSignal> signals,
                                                             const SignalKeySet& hidden) {
    if (layout != GraphLayoutMode::OverlayEach) return std::nullopt;
    // Walks the signals in the sequence given, not in the sorted row order. The null test must
    // precede the look into the buffer.
    for (const PlottedSignal& s : signals) {
        if (!hidden.contains(s.key) && s.drawing != nullptr && !s.drawing->empty()) return s.key;
    }
    return std::nullopt;
}

void toggle_hidden_signal(SignalKeySet& hidden, const SignalKey& key) {
    // erase returns how many keys it removed; zero means the signal was shown, so it gets hidden
    // now.
    if (hidden.erase(key) == 0) hidden.insert(key);
}

bool any_graph_signal_visible(std::span<const PlottedSignal> signals, const SignalKeySet& hidden) {
    return std::any_of(signals.begin(), signals.end(), [&](const PlottedSignal& s) { return !hidden.contains(s.key); });
}

void set_graph_signals_hidden(std::span<const PlottedSignal> signals, SignalKeySet& hidden, bool hide) {
    // Touches only the keys of the given signals; hidden marks of other keys stay.
    for (const PlottedSignal& s : signals) {
        if (hide) {
            hidden.insert(s.key);
        } else {
            hidden.erase(s.key);
        }
    }
}

void remove_graph_signal(std::vector<SignalKey>& selected, SignalKeySet& hidden, const SignalKey& key) {
    std::erase(selected, key);
    // Without this the signal would still be hidden when it is added again.
    hidden.erase(key);
}

void remove_all_graph_signals(std::vector<SignalKey>& selected, SignalKeySet& hidden, GraphSignalSort& sort) {
    selected.clear();
    hidden.clear();
    // Only the direction is reset; the sort column keeps its value.
    sort.direction = GraphSortDirection::Unsorted;
}

bool drop_dragged_signal(std::vector<SignalKey>& selected, const SignalKey& dragged, std::optional<std::size_t> drop_slot,
                         GraphSignalSort& sort) {
    const auto it = std::find(selected.begin(), selected.end(), dragged);
    // Returning before anything is changed also leaves the sorting as it was.
    if (!drop_slot || it == selected.end()) return false;
    const auto from = static_cast<std::size_t>(it - selected.begin());
    const std::size_t slot = std::min(*drop_slot, selected.size());
    // Slots are the gaps between entries, counted before the dragged one is taken out. In A, B, C
    // the gaps 1 and 2 both touch B and leave it in place, whereas 0 moves it first and 3 last.
    if (slot == from || slot == from + 1) return false;  // its own place
    move_selected_signal(selected, from, slot);
    sort.direction = GraphSortDirection::Unsorted;
    return true;
}

std::optional<std::size_t> graph_drop_slot(std::span<const SignalKey> selected, const SignalKey& row, bool lower_half) {
    const auto it = std::find(selected.begin(), selected.end(), row);
    if (it == selected.end()) return std::nullopt;
    const auto position = static_cast<std::size_t>(it - selected.begin());
    // The slot counts in the selection, not in the rows as sorted on screen: an entry at position
    // 2 gives 2 or 3.
    return lower_half ? position + 1 : position;
}

std::pair<float, float> graph_color_popup_position(const plot::Rect& swatch, float width, float height, float screen_width,
                                                   float screen_height) {
    const float right = swatch.x1 + 8.0F;
    float x = right;
    // On a screen 1000 wide, a swatch from 900 to 920 and a popup of 200 give 928 + 200 = 1128,
    // too far, so x becomes 900 - 8 - 200 = 692.
    if (right + width > screen_width) {
        const float left = swatch.x0 - 8.0F - width;
        x = left < 0.0F ? right : left;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a popup taller than the screen starts at its top.
    return {x, std::clamp(swatch.y0, 0.0F, std::max(screen_height - height, 0.0F))};
}

}  // namespace narvo
