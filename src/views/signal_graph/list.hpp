#pragma once

// A graph's signal list in the sidebar: the rules that need no drawing (the
// order the rows are shown in, the keyboard moves of the selection, showing
// and hiding all signals, removing one or all of them, dropping a dragged
// row) and the list's drawing code.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot/view.hpp"
#include "series/source_id.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// The positions in `signals` in the order the rows are shown. Name compares
// the labels by their UTF-8 bytes, Id the message ids, Bus the bus numbers
// (signed) and then the channel labels. Descending reverses the comparison;
// rows that compare equal keep their selection order in both directions.
std::vector<std::size_t> graph_display_order(std::span<const PlottedSignal> signals, GraphSignalSort sort);

enum class GraphListStep : std::uint8_t { Up, Down };

// The selection after ArrowUp or ArrowDown over the rows in `order`: the
// previous or next row's key, or nothing when the selection stays where it is
// (first or last row, or a key that matches no row).
std::optional<SignalKey> graph_selection_after_step(std::span<const PlottedSignal> signals, std::span<const std::size_t> order,
                                                    const SignalKey& selected, GraphListStep step);

// A row click: an unselected row becomes the selection; a click on the
// selected row clears it, except in the overlay layout, where it stays.
std::optional<SignalKey> graph_selection_after_click(const std::optional<SignalKey>& selected, const SignalKey& clicked,
                                                     bool keep_on_reclick);

// The selection a layout switch leaves: in the overlay the first signal that
// is drawn and has points in its window, whose values its axis then shows;
// in the other layouts none.
std::optional<SignalKey> graph_selection_after_layout_switch(GraphLayoutMode layout, std::span<const PlottedSignal> signals,
                                                             const SignalKeySet& hidden);

void toggle_hidden_signal(SignalKeySet& hidden, const SignalKey& key);

// Whether any plotted signal is drawn (the visibility header then hides all).
bool any_graph_signal_visible(std::span<const PlottedSignal> signals, const SignalKeySet& hidden);
// Hides every plotted signal, or shows them all.
void set_graph_signals_hidden(std::span<const PlottedSignal> signals, SignalKeySet& hidden, bool hide);

// One signal leaves the graph: every selection entry equal to `key` and its
// hidden mark go; its colour stays, so that it comes back in it.
void remove_graph_signal(std::vector<SignalKey>& selected, SignalKeySet& hidden, const SignalKey& key);
// Every signal leaves the graph and the next selection starts unsorted;
// colours and column widths stay.
void remove_all_graph_signals(std::vector<SignalKey>& selected, SignalKeySet& hidden, GraphSignalSort& sort);

// The end of a row drag: the dragged signal moves before the entry that was at
// `drop_slot` in the selection (a slot past the end moves it last). When it
// moved, the list is no longer sorted, so that it shows the new order.
// Returns whether it moved.
bool drop_dragged_signal(std::vector<SignalKey>& selected, const SignalKey& dragged, std::optional<std::size_t> drop_slot,
                         GraphSignalSort& sort);

// The drop slot while the pointer is over `row`: before it, or after it when
// the pointer is in its lower half. Nothing for a row that is not in the
// selection (the slot then keeps its value).
std::optional<std::size_t> graph_drop_slot(std::span<const SignalKey> selected, const SignalKey& row, bool lower_half);

// The top-left corner of a colour popup of `width` x `height` beside the
// swatch `swatch` on a screen of `screen_width` x `screen_height`: 8 points
// right of the swatch when it fits, else 8 points left of it (right anyway
// when that leaves the screen); level with the swatch's top, pushed up to fit
// but never above the screen's top.
std::pair<float, float> graph_color_popup_position(const plot::Rect& swatch, float width, float height, float screen_width,
                                                   float screen_height);

// What the list draws besides the graph's own state.
struct GraphListContext {
    std::uint64_t slot = 0;  // 0..7, salts the list's ids
    std::span<const PlottedSignal> signals;  // this frame's, in selection order
    SignalColorMap& colors;
    // Arrow keys and Space act on the list (its graph is the focused tab).
    bool keyboard = false;
};

// Draws the list into the current area (drawing code). Returns whether the
// list asks to be drawn again soon (a selection, visibility or order change,
// or a colour click waiting to tell a single from a double click).
bool show_graph_signal_list(GraphState& state, const GraphListContext& context);

}  // namespace narvo
