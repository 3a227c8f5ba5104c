#pragma once

// The window's side of the Log Monitor's requests: the import list and its
// loads, the pickers opened through the in-app file dialog, and the folder
// shown in the system's file manager.

#include <filesystem>
#include <optional>

#include "app/log_loading.hpp"
#include "views/log_monitor/view.hpp"

namespace narvo {

class AnalyzerApp;

// Replaces the window's list of log files (replace_log_paths); the first
// path becomes the current log.
void set_loaded_log_paths(LogLoadingState& loading, LogPathList paths);

// Opens the in-app file dialog for the picker; its answer edits the import
// list or the live-log folder.
void open_log_monitor_picker(AnalyzerApp& app, const LogPickRequest& pick);

// Starts the system's file manager on the folder without waiting for it; a
// failure to start it is ignored.
void open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace narvo
