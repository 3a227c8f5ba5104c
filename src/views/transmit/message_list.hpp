#pragma once

// The Transmit tab's message list without its drawing: the sort header and
// row order, and what the row cells and the toolbar do to the tab's state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transmit/editor_state.hpp"

namespace narvo {

// Column labels of the message list, by sort code 0..6.
inline constexpr const char* kTxColumnLabels[7] = {"No", "Send", "Trigger", "Name", "Id(h)", "Bus", "DLC"};

// "1", or "1 (Body)" when the bus has a label.
std::string tx_bus_label(BusNumber bus, const BusAliasMap& bus_labels);
// n texts "00".
std::vector<std::string> zero_byte_texts(std::size_t n);
// The header text of column c: the label, with " ▲" or " ▼" on the sort column.
std::string tx_header_text(const TxEditorState& state, std::uint8_t column);
// The text of cell `column` (0 and 3..6) of row i.
std::string tx_cell_text(const TxEditorState& state, std::size_t i, std::uint8_t column,
                         const BusAliasMap& bus_labels);
// Whether the row's note holds more than blanks.
bool tx_row_has_note(const TxMessageRow& row);
// The hover text of the No cell: "Note: {}" or "Click to add note".
std::string tx_note_hover_text(const TxMessageRow& row);
// The Send button's hover text: what a click does, and whether a Periodic row is armed.
std::string tx_send_hover_text(const TxMessageRow& row);
// The Trigger cell: "Manual", or a Periodic row's period and whether it is armed.
std::string tx_trigger_text(const TxMessageRow& row);
// Selects row i and opens its note in the note editor.
void open_tx_note_editor(TxEditorState& state, std::size_t i);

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

// Removes row i; the row that takes its place (or the new last row) is
// selected and loaded.
void delete_tx_row(TxEditorState& state, std::size_t i);

}  // namespace narvo
