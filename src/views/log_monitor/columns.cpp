#include "views/log_monitor/columns.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace narvo {

namespace {

constexpr std::array<std::string_view, 6> kNames = {"Time", "CH", "Dir", "ID", "DLC", "Data"};
constexpr std::array<float, 6> kDefaultWidths = {130.0F, 100.0F, 60.0F, 100.0F, 50.0F, 300.0F};

}  // namespace

std::string_view log_column_name(LogColumn column) { return kNames[static_cast<std::size_t>(column) % kNames.size()]; }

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
    if (std::isfinite(width)) return width;
    return kDefaultWidths[static_cast<std::size_t>(column) % kDefaultWidths.size()];
}

std::vector<float> fit_column_widths(const std::vector<float>& widths, const std::vector<float>& minimums, float room,
                                     std::optional<std::size_t> kept) {
    std::vector<float> floors(widths.size());
    float total = 0;
    float spare = 0;  // what the columns hold above their floors
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const float minimum = i < minimums.size() ? minimums[i] : 0.0F;
        floors[i] = i == kept ? widths[i] : std::min(widths[i], minimum);
        total += widths[i];
        spare += widths[i] - floors[i];
    }
    const float excess = total - room;
    if (!(excess > 0)) return widths;
    if (spare <= excess) return floors;
    std::vector<float> fitted(widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) fitted[i] = widths[i] - (widths[i] - floors[i]) * (excess / spare);
    return fitted;
}

std::uint16_t clamp_scroll_lines(std::uint16_t lines) { return std::clamp<std::uint16_t>(lines, 1, 200); }

std::map<LogInstanceNumber, std::uint16_t> normalize_scroll_lines_map(std::map<LogInstanceNumber, std::uint16_t> lines) {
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
