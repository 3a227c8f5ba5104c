#pragma once

// The Log Monitor's popups and side panel (drawing code). Each draws its
// content into the current popup or region for one GUI frame.

#include <cstdint>
#include <set>
#include <vector>

#include "views/log_monitor/view.hpp"

namespace narvo {

// What a popup changed that the view must follow: the tab re-filters and
// the shared summary starts again.
struct FilterChange {
    bool refilter = false;
};

// "Filter Logs": presets, the draft editor, Apply and Reset, the applied result.
FilterChange show_log_filter_popup(LogMonitorTabState& tab, std::vector<LogFilterPreset>& presets,
                                   const LogFrameSource& frames, const LogFrameSource* error_frames,
                                   std::size_t passing_count, const BusAliasMap& aliases);

// "Message Filters": the pass and stop lists with their pickers and drop zones.
FilterChange show_message_filter_side_panel(LogMessageFilterState& state, const DbcDatabaseMap& databases,
                                            const std::set<BusNumber>& known_buses, const BusAliasMap& aliases);

// "⚙": the tab's scroll lines and the window's live-log storage settings.
void show_log_monitor_settings(float width, std::uint16_t& scroll_lines, bool measuring, LogStorageSettings& settings,
                               LogMonitorRequests& requests);

// "⬇": the window's log files, their ticks, Add, Add .nrvlog and Load.
void show_log_import_dialog(const LogPathList& log_paths, LogPathSet& selected, LogMonitorRequests& requests);

}  // namespace narvo
