#pragma once

// The Log Monitor's keys in the project file: the filter presets every tab
// shares and, per tab, its ΔT switch, scroll lines, filter, pass and stop
// lists, column order, hidden columns and column widths ("log_delta_modes",
// "log_scroll_lines", "log_filters", "log_message_filters", "log_columns_map",
// "log_hidden_columns_map", "log_column_widths_map"), with the older
// single-valued column keys older readers know.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "project/config.hpp"
#include "views/log_monitor/view_json.hpp"

namespace narvo {

struct LogMonitorTabs;

struct LogMonitorProjectRecord {
    std::vector<LogColumn> log_columns = default_log_columns();
    std::set<LogColumn> log_hidden_columns;
    std::vector<LogFilterPreset> log_filter_presets;
    LogColumnWidths log_column_widths = default_log_column_widths();
    std::optional<InstanceMap<bool>> log_delta_modes;
    std::optional<InstanceMap<std::uint16_t>> log_scroll_lines;
    std::optional<InstanceMap<LogFilter>> log_filters;
    std::optional<InstanceMap<LogMessageFilterState>> log_message_filters;
    std::optional<InstanceMap<std::vector<LogColumn>>> log_columns_map;
    std::optional<InstanceMap<std::set<LogColumn>>> log_hidden_columns_map;
    std::optional<InstanceMap<LogColumnWidths>> log_column_widths_map;
};

// Project load: the older single-valued column keys fill the per-tab maps
// they stand for; scroll lines and pass and stop lists are cleaned.
void apply_load_rules(LogMonitorProjectRecord& record);
// Project save: the single-valued column keys follow tab 1.
void apply_save_rules(LogMonitorProjectRecord& record);

// Replaces the presets and the tabs with the record's (after its load rules):
// one tab for every instance any per-tab key names, the rest of each at its default.
// The clamp lines for stored scroll lines outside their range, one per tab
// (the load rules bring them within it).
std::vector<std::string> out_of_range_scroll_lines(const LogMonitorProjectRecord& record);

void apply_log_monitor_record(const LogMonitorProjectRecord& record, LogMonitorTabs& log_monitor);
// Stores the presets and every tab's settings. A tab only looked at adds
// nothing to a record that never stored it.
void collect_log_monitor_record(const LogMonitorTabs& log_monitor, LogMonitorProjectRecord& record);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<LogMonitorProjectRecord> {
    using R = LogMonitorProjectRecord;
    static constexpr std::string_view name = "LogMonitorProjectRecord";
    static constexpr auto fields = std::make_tuple(
        field("log_columns", &R::log_columns, kDefault), field("log_hidden_columns", &R::log_hidden_columns, kDefault),
        field("log_filter_presets", &R::log_filter_presets, kDefault),
        field("log_column_widths", &R::log_column_widths, kDefault),
        field("log_delta_modes", &R::log_delta_modes, kOptional), field("log_scroll_lines", &R::log_scroll_lines, kOptional),
        field("log_filters", &R::log_filters, kOptional), field("log_message_filters", &R::log_message_filters, kOptional),
        field("log_columns_map", &R::log_columns_map, kOptional),
        field("log_hidden_columns_map", &R::log_hidden_columns_map, kOptional),
        field("log_column_widths_map", &R::log_column_widths_map, kOptional));
};

}  // namespace narvo::json
