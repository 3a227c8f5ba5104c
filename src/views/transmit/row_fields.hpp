#pragma once

// The four fields of the selected Transmit row (Bus, Id, Period, DLC) and its
// Extended flag, without their drawing. A typed text is taken only when it
// reads exactly as a value in range; otherwise the row keeps its value and
// the message says why.

#include <cstdint>
#include <string>
#include <string_view>

#include "transmit/editor_state.hpp"

namespace narvo {

enum class TxRowField : std::uint8_t { Bus, Id, Period, Dlc };

inline constexpr BusNumber kMinTxBus = 1;
inline constexpr BusNumber kMaxTxBus = 64;
inline constexpr std::uint64_t kMaxTxPeriodMs = 60000;

// Applies a field's text to the row. Bus: decimal 1..64. Id: hexadecimal with
// an optional "0x", at most 1FFFFFFF (an identifier above 7FF makes the row
// extended; a smaller one keeps the row's flag); empty leaves the row without
// an identifier. Period: decimal 10..60000 ms. DLC: decimal 0..64 (the byte
// lists are fitted to it). Returns whether the text was taken; `message` is
// set on a refusal and cleared when taken.
bool apply_tx_row_field(TxMessageRow& row, TxRowField field, std::string_view text, std::string& message);
// The text a field shows for the row's value (written when it loses focus).
std::string tx_row_field_text(const TxMessageRow& row, TxRowField field);
// The user's Extended flag: refused for an identifier above 7FF.
bool set_tx_row_extended(TxMessageRow& row, bool extended, std::string& message);

}  // namespace narvo
