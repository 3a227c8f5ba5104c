#pragma once

// Columns of the Log Monitor's frame table and the per-instance view settings
// kept for each Log Monitor instance (1..8).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "views/log_monitor/filter.hpp"

namespace narvo {

enum class LogColumn : std::uint8_t { Time = 0, CH = 1, Dir = 2, ID = 3, DLC = 4, Data = 5 };

using LogColumnWidths = std::map<LogColumn, float>;
using LogInstanceNumber = std::uint64_t;

inline constexpr std::uint16_t kDefaultScrollLines = 15;
inline constexpr LogInstanceNumber kLogInstanceCount = 8;

// "Time", "CH", "Dir", "ID", "DLC", "Data".
std::string_view log_column_name(LogColumn column);
// "[Time, CH, Dir, ID, DLC, Data]"; "[]" for an empty list.
std::string log_columns_text(const std::vector<LogColumn>& columns);

std::vector<LogColumn> default_log_columns();
LogColumnWidths default_log_column_widths();
// A width that can be stored: a non-finite width becomes the column's default.
float storable_log_column_width(LogColumn column, float width);
// Scroll-lines count within 1..200.
std::uint16_t clamp_scroll_lines(std::uint16_t lines);

// Project load: a stored per-instance map as it stands, else a copy of the
// single value for each instance 1..8.
template <typename T>
std::map<LogInstanceNumber, T> per_instance_or_single(const std::optional<std::map<LogInstanceNumber, T>>& per_instance,
                                                      const T& single) {
    if (per_instance) return *per_instance;
    std::map<LogInstanceNumber, T> out;
    for (LogInstanceNumber instance = 1; instance <= kLogInstanceCount; ++instance) out.emplace(instance, single);
    return out;
}
// Project load: drops instance 0 and keeps every count within 1..200.
std::map<LogInstanceNumber, std::uint16_t> normalize_scroll_lines_map(std::map<LogInstanceNumber, std::uint16_t> lines);
// Project load: drops instance 0 and normalises every pass and stop list.
std::map<LogInstanceNumber, LogMessageFilterState> normalize_message_filter_map(
    std::map<LogInstanceNumber, LogMessageFilterState> states);

}  // namespace narvo
