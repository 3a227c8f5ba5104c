#pragma once

// The texts of the Log Monitor's cells for frame rows and summary rows, and
// the tab-separated text that the copy button puts on the clipboard.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "can/bus_number.hpp"
#include "can/frame.hpp"
#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/summary.hpp"
#include "views/log_monitor/tab_state.hpp"

namespace narvo {

enum class CellColor : std::uint8_t { Default, Red, TxBlue, XcpGreen, ThemeText };

struct LogCell {
    std::string text;
    CellColor color = CellColor::Default;
};

// The buses and identifiers (each in its format) of the XCP sessions' command and response frames.
using XcpFrameIds = std::set<std::pair<BusNumber, FrameIdentifier>>;

// "01 AB": two upper-case hex digits per byte, single blanks; empty for none.
std::string format_payload_hex(std::span<const std::uint8_t> bytes);

// "Rx"/"Tx"; error frames "State" (kinds 12..17), "RxErr"/"TxErr" when the
// direction is known, else "Err".
std::string log_direction_text(bool rx, bool error, std::uint8_t error_kind, bool direction_known);
std::string log_channel_text(BusNumber bus, const BusAliasMap& aliases);

// One cell of a frame row (the Data of an error row without the candidate
// name); the Time of an XCP session's frame is green.
LogCell frame_cell(const CanFrame& frame, LogColumn column, const BusAliasMap& aliases, const XcpFrameIds& xcp_ids = {});
// One cell of a summary row; `link` is set when the Data cell is a "Go to" link.
LogCell summary_cell(const MessageSummary& row, LogColumn column, DeltaTMode mode, const BusAliasMap& aliases,
                     bool* link = nullptr);

// Appends one TAB-separated line ending in "\n".
void format_log_row_text(std::string& out, const CanFrame& frame, const std::vector<LogColumn>& columns,
                         const BusAliasMap& aliases);

// The copy text: a header line then the rows, in stored order (the passing
// frames while filtering is active) or the summary rows in their order.
std::string copy_visible_log_rows(const LogMonitorTabState& tab, const std::vector<LogColumn>& columns,
                                  const LogFrameSource& source, const std::vector<MessageSummary>& summary_rows,
                                  const BusAliasMap& aliases);

}  // namespace narvo
