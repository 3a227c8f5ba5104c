#pragma once

// What the tables and their column menus share: the visible entries of an
// ordered column list, the moves the menu's arrow buttons ask for, and the
// widths columns shrink to in a narrow table before it scrolls sideways.

#include <cstddef>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace narvo {

// The entries of the order, in order, that are not hidden.
template <typename Column>
std::vector<Column> visible_columns(const std::vector<Column>& order, const std::set<Column>& hidden) {
    std::vector<Column> visible;
    for (const Column& column : order) {
        if (!hidden.contains(column)) visible.push_back(column);
    }
    return visible;
}

// The arrows clicked while the menu's rows were drawn: each holds the row index.
struct ColumnMoveRequest {
    std::optional<std::size_t> up;
    std::optional<std::size_t> down;
};

// Applied after the last row: "up" on row i swaps rows i-1 and i, then "down"
// on row i swaps rows i and i+1. Indices outside the order are ignored.
template <typename Column>
void apply_column_move(std::vector<Column>& order, const ColumnMoveRequest& move) {
    if (move.up && *move.up > 0 && *move.up < order.size()) std::swap(order[*move.up - 1], order[*move.up]);
    if (move.down && *move.down + 1 < order.size()) std::swap(order[*move.down], order[*move.down + 1]);
}

// The widths columns are drawn at in `room` points: their own widths while
// those fit; else each column but `kept` gives up room down to its minimum (its
// own width when that is smaller), in proportion to what it holds above it.
// `kept` keeps its width. Past the minimums the widths are the minimums and
// the table is wider than the room: it scrolls sideways.
std::vector<float> fit_column_widths(const std::vector<float>& widths, const std::vector<float>& minimums, float room,
                                     std::optional<std::size_t> kept);

// Drawing code: at the right end of menu row `index` of `count`, right to
// left, "⬇" (not on the last row) and "⬆" (not on the first); a click is
// recorded in `move`, nothing moves while the rows are drawn.
void show_column_move_buttons(std::size_t index, std::size_t count, ColumnMoveRequest& move);

}  // namespace narvo
