#pragma once

// The Transmit tab's message list without its drawing: the sort header and
// row order, and what the row cells and the toolbar do to the tab's state.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "transmit/editor_state.hpp"

namespace narvo {

// Whether row a comes before row b in sort column 0..6 (7 = by number).
bool tx_message_order(const TxMessageRow& a, const TxMessageRow& b, std::uint8_t column, bool descending);

// Sorts the rows stably by the tab's sort state; the selection follows its row.
void sort_tx_rows(TxEditorState& state);

// A click on header cell `column`: ascending, descending, unsorted.
void click_tx_sort_header(TxEditorState& state, std::uint8_t column);

// The Send cell of row i. A Periodic row is armed or disarmed; a row whose
// frame cannot be built is not armed and the status says why. A Manual row
// asks the window to send the tab's editor frame: returns the instance for
// `pending_tx_send`.
std::optional<std::uint64_t> press_tx_send(TxEditorState& state, std::size_t i, std::uint64_t instance);

// The Trigger cell of row i; switching to Manual disarms the row.
void change_tx_trigger(TxEditorState& state, std::size_t i, TxMode mode);

// The New Message form's "Add": a raw row without an identifier at the end.
void add_new_tx_message(TxEditorState& state);

// Copy Message: a copy of the selected row directly below it, not armed.
void copy_selected_message(TxEditorState& state);

// Removes row i; the selection stays on a row while any remain.
void delete_tx_row(TxEditorState& state, std::size_t i);

}  // namespace narvo
