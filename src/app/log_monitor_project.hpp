#pragma once

// The Log Monitor tabs' own settings in the project record: per tab its
// ΔT switch, scroll lines, filter, pass and stop lists, column order, hidden
// columns and column widths, under the per-instance keys ("log_delta_modes",
// "log_scroll_lines", "log_filters", "log_message_filters",
// "log_columns_map", "log_hidden_columns_map", "log_column_widths_map").

#include <cstdint>
#include <map>

#include "project/config.hpp"
#include "views/log_monitor/tab_state.hpp"

namespace narvo {

// The tabs of a project read from its file (after the load rules): one state
// for every instance any of the keys names, the rest of each at its default.
std::map<std::uint64_t, LogMonitorTabState> log_monitor_tabs_from_project(const ProjectConfig& project);

// Stores every tab's settings. A tab only looked at adds nothing to a
// project that never stored it.
void write_log_monitor_tabs_to_project(const std::map<std::uint64_t, LogMonitorTabState>& tabs, ProjectConfig& project);

}  // namespace narvo
