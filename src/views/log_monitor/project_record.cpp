/*
 * Carries the Log Monitor's tabs to and from the project record, which stores each setting in its
 * own map keyed by tab number. For loading, apply_load_rules must run before
 * apply_log_monitor_record, since the latter reads the per-tab maps and not the single-tab fields.
 * For saving, collect_log_monitor_record fills the maps first, and apply_save_rules then derives
 * the single-tab fields from tab 1's entries. Tab number 0 is left out in both directions.
 */
#include "views/log_monitor/project_record.hpp"

#include <map>

#include <fmt/format.h>

#include "project/value_limits.hpp"
#include "views/log_monitor/columns.hpp"
#include "views/log_monitor/settings_popup.hpp"
#include "views/log_monitor/view.hpp"

namespace narvo {
namespace {

// Asks whether an entry exists, not what it holds: a stored summary mode of false counts as
// stored.
bool stored_in(const LogMonitorProjectRecord& r, std::uint64_t instance) {
    return instance_value(r.log_delta_modes, instance) || instance_value(r.log_scroll_lines, instance) ||
           instance_value(r.log_filters, instance) || instance_value(r.log_message_filters, instance) ||
           instance_value(r.log_columns_map, instance) || instance_value(r.log_hidden_columns_map, instance) ||
           instance_value(r.log_column_widths_map, instance);
}

// Compares with a newly built tab, so the defaults are not repeated here. Only settings that go
// into the record are compared; sort keys, the selection or a draft filter do not make a tab worth
// saving.
bool untouched(const LogMonitorTabState& tab) {
    const LogMonitorTabState fresh;
    const LogMessageFilterState& messages = tab.message_filters;
    return tab.summary_mode == fresh.summary_mode && tab.scroll_lines == fresh.scroll_lines &&
           tab.applied_filter == fresh.applied_filter && !messages.panel_open && messages.pass_messages.empty() &&
           messages.stop_messages.empty() && tab.column_order == fresh.column_order &&
           tab.hidden_columns == fresh.hidden_columns && tab.column_widths == fresh.column_widths;
}

// Creates a default tab for each number in the map and leaves tabs already there alone. A tab may
// appear in only some of the maps: with scroll lines for 1 and 2 but a filter for 2 alone, both
// tabs are made and tab 1 keeps the default filter.
template <typename T>
void note_instances(const std::optional<InstanceMap<T>>& map, std::map<std::uint64_t, LogMonitorTabState>& tabs) {
    if (!map) return;
    for (const auto& [instance, value] : *map) tabs.try_emplace(instance);
}

}  // namespace

void apply_load_rules(LogMonitorProjectRecord& r) {
    r.log_columns_map = per_instance_or_single(r.log_columns_map, r.log_columns);
    r.log_hidden_columns_map = per_instance_or_single(r.log_hidden_columns_map, r.log_hidden_columns);
    r.log_column_widths_map = per_instance_or_single(r.log_column_widths_map, r.log_column_widths);
    // A map that is absent stays absent, and the tabs then keep their defaults for that setting.
    if (r.log_scroll_lines) r.log_scroll_lines = normalize_scroll_lines_map(std::move(*r.log_scroll_lines));
    if (r.log_message_filters) r.log_message_filters = normalize_message_filter_map(std::move(*r.log_message_filters));
}

void apply_save_rules(LogMonitorProjectRecord& r) {
    // The per-tab maps are written as objects, empty when no tab has an entry.
    if (!r.log_columns_map) r.log_columns_map.emplace();
    if (!r.log_hidden_columns_map) r.log_hidden_columns_map.emplace();
    if (!r.log_column_widths_map) r.log_column_widths_map.emplace();
    if (!r.log_scroll_lines) r.log_scroll_lines.emplace();
    if (!r.log_filters) r.log_filters.emplace();
    if (!r.log_message_filters) r.log_message_filters.emplace();
    // Older readers know one tab: tab 1's settings.
    const auto* columns = instance_value(r.log_columns_map, 1);
    // Tab 1 may have no entry, for instance when it was never changed, and the defaults are
    // written then.
    r.log_columns = columns ? *columns : default_log_columns();
    const auto* hidden = instance_value(r.log_hidden_columns_map, 1);
    r.log_hidden_columns = hidden ? *hidden : std::set<LogColumn>{};
    const auto* widths = instance_value(r.log_column_widths_map, 1);
    r.log_column_widths = widths ? *widths : default_log_column_widths();
}

// Gives one text for each stored count that clamping would change, and leaves the record as it is.
// It must see the counts as they were read: once they are within the range, there is nothing left
// to report.
std::vector<std::string> out_of_range_scroll_lines(const LogMonitorProjectRecord& r) {
    std::vector<std::string> lines;
    if (!r.log_scroll_lines) return lines;
    for (const auto& [instance, count] : *r.log_scroll_lines) {
        const std::uint16_t used = clamp_scroll_lines(count);
        if (used == count) continue;
        lines.push_back(project_value_clamped_text(fmt::format("log_scroll_lines[{}]", instance), fmt::format("{}", count),
                                                   fmt::format("{} to {}", kScrollLinesRange.min, kScrollLinesRange.max),
                                                   fmt::format("{}", used)));
    }
    return lines;
}

void apply_log_monitor_record(const LogMonitorProjectRecord& r, LogMonitorTabs& log_monitor) {
    log_monitor.filter_presets = r.log_filter_presets;
    // The tabs are built aside and replace the old ones in one go at the end, so a tab the record
    // does not mention disappears along with its selection and sorting.
    std::map<std::uint64_t, LogMonitorTabState> tabs;
    note_instances(r.log_delta_modes, tabs);
    note_instances(r.log_scroll_lines, tabs);
    note_instances(r.log_filters, tabs);
    note_instances(r.log_message_filters, tabs);
    note_instances(r.log_columns_map, tabs);
    note_instances(r.log_hidden_columns_map, tabs);
    note_instances(r.log_column_widths_map, tabs);
    tabs.erase(0);  // tabs are numbered from 1
    for (auto& [instance, tab] : tabs) {
        if (const auto* summary = instance_value(r.log_delta_modes, instance)) tab.summary_mode = *summary;
        // Clamped here too, so the tab gets a usable count whether or not the load rules ran
        // before.
        if (const auto* lines = instance_value(r.log_scroll_lines, instance)) tab.scroll_lines = clamp_scroll_lines(*lines);
        if (const auto* filter = instance_value(r.log_filters, instance)) {
            tab.applied_filter = *filter;
            tab.draft_filter = *filter;  // the editor opens on what is applied
        }
        if (const auto* messages = instance_value(r.log_message_filters, instance)) tab.message_filters = *messages;
        // The view completes a stored column order before it draws.
        if (const auto* columns = instance_value(r.log_columns_map, instance)) tab.column_order = *columns;
        if (const auto* hidden = instance_value(r.log_hidden_columns_map, instance)) tab.hidden_columns = *hidden;
        if (const auto* widths = instance_value(r.log_column_widths_map, instance)) {
            // Stored widths are laid over the defaults column by column, so a column missing from
            // the record keeps its default width.
            for (const auto& [column, width] : *widths) tab.column_widths[column] = width;
        }
    }
    log_monitor.tabs = std::move(tabs);
}

// Updates the record in place: entries of tabs that are not in log_monitor stay as they were.
void collect_log_monitor_record(const LogMonitorTabs& log_monitor, LogMonitorProjectRecord& r) {
    r.log_filter_presets = log_monitor.filter_presets;
    for (const auto& [instance, tab] : log_monitor.tabs) {
        // An unchanged tab adds nothing to the record unless it already has an entry there. A tab
        // set back to its defaults must still be written, or its old settings would return at the
        // next load.
        if (instance == 0 || (untouched(tab) && !stored_in(r, instance))) continue;
        set_instance(r.log_delta_modes, instance, tab.summary_mode);
        set_instance(r.log_scroll_lines, instance, tab.scroll_lines);
        set_instance(r.log_filters, instance, tab.applied_filter);
        // Works on a copy, so clearing the search texts for the record does not empty the fields
        // the user is typing in.
        LogMessageFilterState messages = tab.message_filters;
        messages.pass_input.clear();  // editing texts are not the project's
        messages.stop_input.clear();
        set_instance(r.log_message_filters, instance, std::move(messages));
        set_instance(r.log_columns_map, instance, tab.column_order);
        set_instance(r.log_hidden_columns_map, instance, tab.hidden_columns);
        set_instance(r.log_column_widths_map, instance, tab.column_widths);
    }
}

}  // namespace narvo
