/*
 * Converts the Log Monitor's tabs to and from the project, which stores each setting in an
 * optional map of its own, keyed by tab instance. Reading gathers the instances named in the maps,
 * makes a default tab for each and lays the stored values over it. Writing goes the other way and
 * leaves out tabs that are at their defaults and not yet stored, so a project gains no entries
 * just because a tab was open.
 */
#include "app/log_monitor_project.hpp"

namespace narvo {
namespace {

bool stored_in(const ProjectConfig& p, std::uint64_t instance) {
    return instance_value(p.log_delta_modes, instance) || instance_value(p.log_scroll_lines, instance) ||
           instance_value(p.log_filters, instance) || instance_value(p.log_message_filters, instance) ||
           instance_value(p.log_columns_map, instance) || instance_value(p.log_hidden_columns_map, instance) ||
           instance_value(p.log_column_widths_map, instance);
}

// Compares with a default-built tab, so most changed defaults are followed without an edit here.
// Draft and input texts do not count, as they are not stored.
bool untouched(const LogMonitorTabState& tab) {
    const LogMonitorTabState fresh;
    const LogMessageFilterState& messages = tab.message_filters;
    return tab.summary_mode == fresh.summary_mode && tab.scroll_lines == fresh.scroll_lines &&
           tab.applied_filter == fresh.applied_filter && !messages.panel_open && messages.pass_messages.empty() &&
           messages.stop_messages.empty() && tab.column_order == fresh.column_order &&
           tab.hidden_columns == fresh.hidden_columns && tab.column_widths == fresh.column_widths;
}

template <typename T>
void note_instances(const std::optional<InstanceMap<T>>& map, std::map<std::uint64_t, LogMonitorTabState>& tabs) {
    if (!map) return;
    // try_emplace keeps a tab that an earlier map already added, so an instance named in several
    // maps gets one tab.
    for (const auto& [instance, value] : *map) tabs.try_emplace(instance);
}

}  // namespace

std::map<std::uint64_t, LogMonitorTabState> log_monitor_tabs_from_project(const ProjectConfig& p) {
    std::map<std::uint64_t, LogMonitorTabState> tabs;
    note_instances(p.log_delta_modes, tabs);
    note_instances(p.log_scroll_lines, tabs);
    note_instances(p.log_filters, tabs);
    note_instances(p.log_message_filters, tabs);
    note_instances(p.log_columns_map, tabs);
    note_instances(p.log_hidden_columns_map, tabs);
    note_instances(p.log_column_widths_map, tabs);
    tabs.erase(0);  // tabs are numbered from 1
    for (auto& [instance, tab] : tabs) {
        if (const auto* summary = instance_value(p.log_delta_modes, instance)) tab.summary_mode = *summary;
        if (const auto* lines = instance_value(p.log_scroll_lines, instance)) tab.scroll_lines = clamp_scroll_lines(*lines);
        if (const auto* filter = instance_value(p.log_filters, instance)) {
            tab.applied_filter = *filter;
            tab.draft_filter = *filter;  // the editor opens on what is applied
        }
        if (const auto* messages = instance_value(p.log_message_filters, instance)) tab.message_filters = *messages;
        // The view completes a stored column order before it draws.
        if (const auto* columns = instance_value(p.log_columns_map, instance)) tab.column_order = *columns;
        if (const auto* hidden = instance_value(p.log_hidden_columns_map, instance)) tab.hidden_columns = *hidden;
        if (const auto* widths = instance_value(p.log_column_widths_map, instance)) {
            // Set column by column, so a width the fresh tab has for a column the project does not
            // name stays.
            for (const auto& [column, width] : *widths) tab.column_widths[column] = width;
        }
    }
    return tabs;
}

void write_log_monitor_tabs_to_project(const std::map<std::uint64_t, LogMonitorTabState>& tabs, ProjectConfig& p) {
    for (const auto& [instance, tab] : tabs) {
        // A tab set back to its defaults is still written when the project holds values for it;
        // otherwise the old ones would return at the next reading. Instances without an open tab
        // keep their stored values.
        if (instance == 0 || (untouched(tab) && !stored_in(p, instance))) continue;
        set_instance(p.log_delta_modes, instance, tab.summary_mode);
        set_instance(p.log_scroll_lines, instance, tab.scroll_lines);
        set_instance(p.log_filters, instance, tab.applied_filter);
        LogMessageFilterState messages = tab.message_filters;
        messages.pass_input.clear();  // editing texts are not the project's
        messages.stop_input.clear();
        set_instance(p.log_message_filters, instance, std::move(messages));
        set_instance(p.log_columns_map, instance, tab.column_order);
        set_instance(p.log_hidden_columns_map, instance, tab.hidden_columns);
        set_instance(p.log_column_widths_map, instance, tab.column_widths);
    }
}

}  // namespace narvo
