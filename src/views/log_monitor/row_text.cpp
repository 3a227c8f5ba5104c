/*
 * Turns frames and summary rows into the text and colour of table cells, and joins such cells into
 * tab-separated lines for copying. A cell is chosen by column: one path reads a frame, the other a
 * summary row, and both share the wording for bus and direction. The copy path runs through the
 * same two cell functions and drops the colour, so a change to a cell's text also changes what is
 * copied. No state is kept here; results depend on the arguments alone.
 */
#include "views/log_monitor/row_text.hpp"

#include <fmt/format.h>

#include "views/log_monitor/passing_frames.hpp"

namespace narvo {
namespace {

// The average divides by count - 1 because n frames have n - 1 gaps: 5 frames with a period sum of
// 40000 us give 10000 us, shown as "10.000 ms". Fewer than two frames have no gap and give "-",
// which also keeps the divisor from being zero. A missing minimum or maximum counts as 0.
std::string delta_text(const MessageSummary& row, DeltaTMode mode) {
    if (row.count < 2) return "-";
    double us = 0;
    switch (mode) {
        case DeltaTMode::Avg: us = static_cast<double>(row.period_sum_us) / static_cast<double>(row.count - 1); break;
        case DeltaTMode::Min: us = static_cast<double>(row.min_period_us.value_or(0)); break;
        case DeltaTMode::Max: us = static_cast<double>(row.max_period_us.value_or(0)); break;
    }
    return fmt::format("{:.3f} ms", us / 1000.0);
}

// Rebuilds an error frame from a summary row so that describe_error can word it as it does for a
// frame row. The identifier 0 is only a filler: the ID cell of an error row shows "-" and never
// reads it.
CanFrame frame_of_error_row(const MessageSummary& row) {
    CanFrame frame = new_can_frame(0, row.last_data, row.key.bus);
    frame.is_extended = false;
    frame.is_error = true;
    frame.is_rx = row.key.rx;
    frame.direction_known = row.key.direction_known;
    frame.error_kind = row.key.error_kind;
    frame.error_position = row.key.error_position;
    frame.timestamp_us = row.last_timestamp_us;
    return frame;
}

// In summary mode the Time column holds a period instead of a timestamp, so its heading names the
// ΔT mode in use, matching what delta_text prints below it.
const char* copy_label(LogColumn column, bool summary_mode, DeltaTMode mode) {
    switch (column) {
        case LogColumn::Time:
            if (!summary_mode) return "Time";
            return mode == DeltaTMode::Avg ? "Delta T Avg" : (mode == DeltaTMode::Min ? "Delta T Min" : "Delta T Max");
        case LogColumn::CH: return "Bus";
        case LogColumn::Dir: return "Dir";
        case LogColumn::ID: return "Id(h)";
        case LogColumn::DLC: return "Size";
        case LogColumn::Data: return "Data";
    }
    return "";
}

// Tabs go between cells and not after the last, so a line has one tab fewer than it has columns.
// An empty column list still yields a bare line end.
template <typename CellOf>
void append_line(std::string& out, const std::vector<LogColumn>& columns, CellOf cell_of) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out.push_back('\t');
        out += cell_of(columns[i]);
    }
    out.push_back('\n');
}

}  // namespace

std::string format_payload_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Three characters a byte cover two digits and a blank; the last byte needs no blank, so this
    // reserves one more than is used.
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(' ');
        // The high half comes first: 0xA7 gives 10, hence "A", then 7, hence "7".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

// The order of the tests decides the word. A controller state kind gives "State" whatever the
// direction, and direction_known matters for errors alone: an ordinary frame reads "Rx" or "Tx"
// even when it is false.
std::string log_direction_text(bool rx, bool error, std::uint8_t error_kind, bool direction_known) {
    if (!error) return rx ? "Rx" : "Tx";
    if (is_controller_state_kind(error_kind)) return "State";
    if (!direction_known) return "Err";
    return rx ? "RxErr" : "TxErr";
}

// An alias is used exactly as stored; a bus without one, say 3, becomes "Bus 3".
std::string log_channel_text(BusNumber bus, const BusAliasMap& aliases) {
    const auto alias = aliases.find(bus);
    return alias != aliases.end() ? alias->second : fmt::format("Bus {}", bus);
}

LogCell frame_cell(const CanFrame& frame, LogColumn column, const BusAliasMap& aliases, const XcpFrameIds& xcp_ids) {
    const CellColor error_color = frame.is_error ? CellColor::Red : CellColor::Default;
    switch (column) {
        case LogColumn::Time: {
            // An error frame's identifier is not one it was sent with.
            const bool xcp = !frame.is_error && xcp_ids.contains({frame.bus, FrameIdentifier::of_frame(frame)});
            // Six decimals keep the full microsecond: 1234567 us reads "1.234567s".
            return {fmt::format("{:.6f}s", static_cast<double>(frame.timestamp_us) / 1'000'000.0),
                    xcp ? CellColor::XcpGreen : CellColor::Default};
        }
        case LogColumn::CH: return {log_channel_text(frame.bus, aliases), CellColor::Default};
        case LogColumn::Dir: {
            std::string text = log_direction_text(frame.is_rx, frame.is_error, frame.error_kind, frame.direction_known);
            if (frame.is_error) return {std::move(text), CellColor::Red};
            return {std::move(text), frame.is_rx ? CellColor::ThemeText : CellColor::TxBlue};
        }
        case LogColumn::ID:
            if (!frame.is_error) return {fmt::format("{:X}", frame.id), CellColor::Default};
            // An error frame shows a nearby identifier marked with "~", such as "~1A3" for 0x1A3,
            // or "-" when it has none.
            return {frame.nearby_id ? fmt::format("~{:X}", *frame.nearby_id) : std::string("-"), CellColor::Red};
        case LogColumn::DLC:
            return {frame.is_error ? std::string("-") : fmt::format("{}", frame.data().size()), CellColor::Default};
        case LogColumn::Data: return {frame.is_error ? frame.describe_error() : frame.data_hex(), error_color};
    }
    return {};
}

// The link pointer is also a switch. With null, the Data cell holds the payload or error text in
// every mode; with a pointer, Min and Max may replace it by a jump target. Copying passes none and
// so gets the data.
LogCell summary_cell(const MessageSummary& row, LogColumn column, DeltaTMode mode, const BusAliasMap& aliases,
                     bool* link) {
    // Cleared before the column is looked at, so a true left from an earlier cell cannot mark this
    // one as a link.
    if (link) *link = false;
    const bool error = row.key.error;
    switch (column) {
        case LogColumn::Time: return {delta_text(row, mode), CellColor::Default};
        case LogColumn::CH: return {log_channel_text(row.key.bus, aliases), CellColor::Default};
        case LogColumn::Dir: {
            std::string text = log_direction_text(row.key.rx, error, row.key.error_kind, row.key.direction_known);
            if (error) return {std::move(text), CellColor::Red};
            return {std::move(text), row.key.rx ? CellColor::ThemeText : CellColor::TxBlue};
        }
        case LogColumn::ID:
            return error ? LogCell{"-", CellColor::Red} : LogCell{fmt::format("{:X}", row.key.id), CellColor::Default};
        case LogColumn::DLC:
            return {error ? std::string("-") : fmt::format("{}", row.last_data.size()), CellColor::Default};
        case LogColumn::Data:
            // Without a stored minimum the cell falls through to the payload. Avg has no branch of
            // its own here, since an average belongs to no single moment. A minimum reached at
            // 2500000 us reads "Go to 2.500000 s".
            if (link && mode == DeltaTMode::Min && row.min_period_us) {
                *link = true;
                return {fmt::format("Go to {:.6f} s", static_cast<double>(row.min_period_at_us) / 1'000'000.0)};
            }
            if (link && mode == DeltaTMode::Max && row.max_period_us) {
                *link = true;
                return {fmt::format("Go to {:.6f} s", static_cast<double>(row.max_period_at_us) / 1'000'000.0)};
            }
            if (!error) return {format_payload_hex(row.last_data), CellColor::Default};
            return {frame_of_error_row(row).describe_error(), CellColor::Red};
    }
    return {};
}

// No XCP identifiers are passed to frame_cell: they affect the colour alone, which is dropped
// here.
void format_log_row_text(std::string& out, const CanFrame& frame, const std::vector<LogColumn>& columns,
                         const BusAliasMap& aliases) {
    append_line(out, columns, [&](LogColumn column) { return frame_cell(frame, column, aliases).text; });
}

// Summary mode is tested first, so a summary copy takes summary_rows as given and does not consult
// the frame filter. Otherwise an active filter selects the passing positions, and without one the
// whole source is copied.
std::string copy_visible_log_rows(const LogMonitorTabState& tab, const std::vector<LogColumn>& columns,
                                  const LogFrameSource& source, const std::vector<MessageSummary>& summary_rows,
                                  const BusAliasMap& aliases) {
    std::string out;
    append_line(out, columns, [&](LogColumn column) { return std::string(copy_label(column, tab.summary_mode, tab.delta_mode)); });
    if (tab.summary_mode) {
        for (const MessageSummary& row : summary_rows) {
            append_line(out, columns, [&](LogColumn column) { return summary_cell(row, column, tab.delta_mode, aliases).text; });
        }
        return out;
    }
    if (log_filtering_active(tab.applied_filter, tab.message_filters)) {
        for (const std::size_t position : tab.passing.positions) {
            // Positions are checked against the source's present size, and those beyond it are
            // left out instead of being read.
            if (position < source.size()) format_log_row_text(out, source.at(position), columns, aliases);
        }
        return out;
    }
    for (std::size_t index = 0; index < source.size(); ++index) format_log_row_text(out, source.at(index), columns, aliases);
    return out;
}

}  // namespace narvo
