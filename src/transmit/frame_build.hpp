#pragma once

// Turning the texts of Transmit rows and editors into frames: the strict byte
// and identifier readers, the frame of a row or of the editor, and the
// periodic schedule of every Transmit tab with its fingerprint. Shared by the
// window and the command line's send.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/frame.hpp"
#include "transmit/editor_json.hpp"
#include "transmit/editor_state.hpp"
#include "transmit/worker.hpp"

namespace narvo {

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr std::uint64_t kMinTxPeriodMs = 10;

// One byte text: blank gives 0; decimal is "+"? digits up to 255; hexadecimal
// takes an optional "0x" prefix and "+"? hex digits up to FF. Failure:
// "invalid byte {}" with the trimmed text.
std::expected<std::uint8_t, std::string> parse_hex_byte(std::string_view text, bool decimal);

// An identifier typed as hexadecimal (an optional "0x" prefix). Refuses an
// empty, unreadable or overflowing text, and any value above 0x1FFFFFFF, or
// above 0x7FF when `extended` is false.
std::expected<std::uint32_t, std::string> parse_tx_identifier(std::string_view text, bool extended);

// The first min(dlc, 64, texts) byte texts; failure "Byte {}: {}".
std::expected<std::vector<std::uint8_t>, std::string> parse_tx_payload(std::span<const std::string> texts,
                                                                      std::uint64_t dlc, TxDataFormat format);

// A transmit frame: rx clear, FD above 8 bytes, extended as the caller says.
CanFrame new_tx_frame(std::uint32_t id, bool extended, std::span<const std::uint8_t> data, BusNumber bus);

// The frame of one row. Refuses a row without an identifier, a standard row
// whose identifier needs 29 bits, a bus below 1 and unreadable bytes.
std::expected<CanFrame, std::string> build_tx_row_frame(const TxMessageRow& row);

// The frame of a manual send: the selected row, else the editor's fields.
// Refusals read "Invalid TX ID: {}" and "Byte {}: {}".
std::expected<CanFrame, std::string> build_tx_send_frame(const TxEditorState& state);

// An armed row that could not be scheduled, with why.
struct TxScheduleRefusal {
    std::uint64_t instance = 0;
    std::size_t row = 0;
    std::string reason;
};

struct PeriodicTxSchedule {
    std::vector<PeriodicTxEntry> entries;
    std::string fingerprint;
    std::vector<TxScheduleRefusal> refused;
};

// The armed Periodic rows of every tab as worker entries (period at least
// 10 ms, key (instance, row index)), the schedule's fingerprint and the armed
// rows left out.
PeriodicTxSchedule build_periodic_tx_schedule(const TxEditorStates& states);

// The Periodic rows armed for sending, over every tab.
std::uint64_t armed_periodic_row_count(const TxEditorStates& states);

}  // namespace narvo
