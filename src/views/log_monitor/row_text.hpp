#pragma once

// The texts of the Log Monitor's cells for frame rows and summary rows, and
// the tab-separated text that the copy button puts on the clipboard.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/summary.hpp"
#include "views/log_monitor/tab_state.hpp"

namespace narvo {

using ChannelAliases = std::map<std::uint32_t, std::string>;

enum class CellColor : std::uint8_t { Default, Red, TxBlue, XcpGreen, ThemeText };

struct LogCell {
    std::string text;
    CellColor color = CellColor::Default;
};

// "01 AB": two upper-case hex digits per byte, single blanks; empty for none.
std::string format_payload_hex(std::span<const std::uint8_t> bytes);

// "Rx"/"Tx"; error frames "State" (kinds 12..17), "RxErr"/"TxErr" when the
// direction is known, else "Err".
std::string log_direction_text(bool rx, bool error, std::uint8_t error_kind, bool direction_known);
std::string log_channel_text(std::uint32_t bus, const ChannelAliases& aliases);

// One cell of a frame row (the Data of an error row without the candidate name).
LogCell frame_cell(const CanFrame& frame, LogColumn column, const ChannelAliases& aliases);
// One cell of a summary row; `link` is set when the Data cell is a "Go to" link.
LogCell summary_cell(const MessageSummary& row, LogColumn column, DeltaTMode mode, const ChannelAliases& aliases,
                     bool* link = nullptr);

// Appends one TAB-separated line ending in "\n".
void format_log_row_text(std::string& out, const CanFrame& frame, const std::vector<LogColumn>& columns,
                         const ChannelAliases& aliases);

// The copy text: a header line then the rows, in stored order (the passing
// frames while filtering is active) or the summary rows in their order.
std::string copy_visible_log_rows(const LogMonitorTabState& tab, const std::vector<LogColumn>& columns,
                                  const LogFrameSource& source, const std::vector<MessageSummary>& summary_rows,
                                  const ChannelAliases& aliases);

}  // namespace narvo
