#pragma once

// The byte editor of a Transmit row without its drawing: the lenient byte
// rule used for showing values, the byte groups of the grid, and what ending
// an edit, the auto-increment marks and the data format switch do to a row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transmit/editor_state.hpp"

namespace narvo {

// Never fails: blank 0; more than six characters 255; "+"? and digits of the
// format (no "0x") give the value capped at 255; anything else 0.
std::uint8_t lenient_tx_byte(std::string_view text, bool decimal);
// 0..255 in decimal, or two upper-case hexadecimal digits.
std::string tx_byte_text(std::uint8_t value, TxDataFormat format);

// The byte lines of a row of `dlc` bytes: [start, end) groups of up to eight.
std::vector<std::pair<std::size_t, std::size_t>> tx_byte_groups(std::uint64_t dlc);
// "Byte(h)\n1-8" or "Byte(d)\n9-12".
std::string tx_byte_group_header(TxDataFormat format, std::size_t start, std::size_t end);
// "Automatically increment Byte {} after each transmission (FF wraps to 00)."
std::string tx_auto_increment_hover(std::size_t index, TxDataFormat format);

// Byte cell i lost focus: a readable byte is rewritten in the row's format;
// an unreadable or out-of-range text is refused (`message` says why) and
// `before`, the text the cell held when the edit began, comes back.
// Returns whether the row's text changed.
bool finish_tx_byte_edit(TxMessageRow& row, std::size_t i, std::string_view before, std::string& message);

// Toggles the auto-increment mark of byte i (never on a DBC-message row).
bool toggle_tx_auto_increment(TxMessageRow& row, std::size_t i);

// Rewrites every byte text in the other format. A row holding a text that is
// not a byte keeps its format and texts, and `message` names the byte.
bool switch_tx_data_format(TxMessageRow& row, TxDataFormat format, std::string& message);

}  // namespace narvo
