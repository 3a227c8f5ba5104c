/*
 * Holds the frame table's column names and default widths, and brings stored view settings into
 * their valid ranges. The functions keep no state: the map normalizers take their argument by
 * value and return the corrected copy.
 */
#include "views/log_monitor/columns.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace narvo {

namespace {

// Both arrays are indexed by the numeric value of LogColumn, so their order must follow the enum.
constexpr std::array<std::string_view, 6> kLogColumnNames = {"Time", "CH", "Dir", "ID", "DLC", "Data"};
constexpr std::array<float, 6> kDefaultWidths = {130.0F, 100.0F, 60.0F, 100.0F, 50.0F, 300.0F};

}  // namespace

// The remainder keeps a value outside the enum within the array: 7 would read entry 1, "CH".
std::string_view log_column_name(LogColumn column) { return kLogColumnNames[static_cast<std::size_t>(column) % kLogColumnNames.size()]; }

std::string log_columns_text(const std::vector<LogColumn>& columns) {
    std::string text = "[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) text += ", ";
        text += log_column_name(columns[i]);
    }
    return text + "]";
}

std::vector<LogColumn> default_log_columns() {
    return {LogColumn::Time, LogColumn::CH, LogColumn::Dir, LogColumn::ID, LogColumn::DLC, LogColumn::Data};
}

LogColumnWidths default_log_column_widths() {
    LogColumnWidths widths;
    for (std::size_t i = 0; i < kDefaultWidths.size(); ++i) widths.emplace(static_cast<LogColumn>(i), kDefaultWidths[i]);
    return widths;
}

float storable_log_column_width(LogColumn column, float width) {
    // Only NaN and the infinities are replaced; a negative or zero width passes unchanged.
    if (std::isfinite(width)) return width;
    return kDefaultWidths[static_cast<std::size_t>(column) % kDefaultWidths.size()];
}

std::uint16_t clamp_scroll_lines(std::uint16_t lines) { return std::clamp<std::uint16_t>(lines, 1, 200); }

std::map<LogInstanceNumber, std::uint16_t> normalize_scroll_lines_map(std::map<LogInstanceNumber, std::uint16_t> lines) {
    // Instances are numbered from 1, so an entry under 0 belongs to none of them.
    lines.erase(0);
    for (auto& [instance, count] : lines) count = clamp_scroll_lines(count);
    return lines;
}

std::map<LogInstanceNumber, LogMessageFilterState> normalize_message_filter_map(
    std::map<LogInstanceNumber, LogMessageFilterState> states) {
    states.erase(0);
    for (auto& [instance, state] : states) {
        normalize_message_filter_list(state.pass_messages);
        normalize_message_filter_list(state.stop_messages);
    }
    return states;
}

}  // namespace narvo
