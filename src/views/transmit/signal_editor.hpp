#pragma once

// The signal editor of a DBC-message row without its drawing: value texts
// derived from the row's bytes, the row order of the table, and typed raw or
// physical values written into the bytes through the shared signal codec.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/database.hpp"
#include "transmit/editor_state.hpp"

namespace narvo {

enum class TxSignalValueKind : std::uint8_t { Raw, Phys };

// Column labels of the signal table, by code 0..6 (Name and Start sort).
inline constexpr const char* kTxSignalColumnLabels[7] = {"Name", "Raw", "Phys", "Unit", "Factor", "Offset", "Start"};
inline constexpr float kTxSignalColumnMinWidths[7] = {110, 80, 80, 36, 40, 40, 40};

// "0" for a non-finite value, whole values without decimals (within 1e-6),
// all others with three decimals.
std::string format_signal_number(double value);
// The shortest text that reads back to the same number, never in exponent form.
std::string shortest_number_text(double value);
// The row's payload for showing values: the first min(dlc, 64, texts) byte
// texts by the lenient byte rule.
std::vector<std::uint8_t> tx_row_payload(const TxMessageRow& row);
// Physical and raw value texts of a signal of the row's message ("0" when the
// message or signal is not in the database).
std::string tx_signal_phys_text(const TxMessageRow& row, const DbcDatabase& database, std::string_view name);
std::string tx_signal_raw_text(const TxMessageRow& row, const DbcDatabase& database, std::string_view name);
// The row's DBC message, the one of its identifier and frame format, or nullptr
// (no database for its bus, or no such message).
const Message* tx_row_message(const TxMessageRow& row, const DbcDatabaseMap& databases);
// Rewrites both text maps for every signal of row `row`'s message.
void refresh_tx_signal_texts(const DbcDatabaseMap& databases, TxEditorState& editor, std::size_t row);
// The message's signals in table order: by start bit then name, or by the
// sort column (0 Name, 6 Start), stable.
std::vector<const Signal*> ordered_tx_signals(const Message& message, std::uint8_t column, bool descending);
// Of `signals` of the row's message, those the row's bytes select: a multiplexed
// signal that its multiplexors do not select is left out, order kept.
std::vector<const Signal*> active_tx_signals(std::vector<const Signal*> signals, const TxMessageRow& row,
                                             const DbcDatabase& database, const Message& message);
// A click on a sortable header: ascending, descending, unsorted.
void click_tx_signal_header(TxEditorState& editor, std::uint8_t column);
// "Name ▲" and the like.
std::string tx_signal_header_text(const TxEditorState& editor, std::uint8_t column);

// A Raw or Phys field of signal `signal` of row `row` changed to `text`. The
// text is kept under the signal's key. A value the signal holds exactly is
// written into the row's bytes and the row reloaded; anything else (not a
// number, not finite, not a whole raw value, outside the raw range, a row
// byte that is not a byte) leaves the bytes and says why in `input_message`.
// Returns whether the bytes were written.
bool edit_tx_signal_value(TxEditorState& editor, std::size_t row, const DbcDatabaseMap& databases,
                          const Signal& signal, TxSignalValueKind kind, std::string text);

}  // namespace narvo
