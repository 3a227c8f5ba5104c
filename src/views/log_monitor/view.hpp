#pragma once

// The Log Monitor tab as the window holds it: the per-instance states, the
// one summary all tabs share, and the inputs and requests of one draw.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "dbc/bus_catalogue.hpp"
#include "session/storage_settings.hpp"
#include "views/log_monitor/import_list.hpp"
#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/paged_source.hpp"
#include "views/log_monitor/row_text.hpp"
#include "views/log_monitor/row_window.hpp"
#include "views/log_monitor/summary.hpp"
#include "views/log_monitor/tab_state.hpp"
#include "widgets/metrics.hpp"

namespace narvo {

struct LogExportRequest {
    std::string extension;  // "nrvlog", "blf", "asc", "trc"
    bool include_xcp = false;
    friend bool operator==(const LogExportRequest&, const LogExportRequest&) = default;
};

// What every Log Monitor tab shares beside its own state.
struct LogMonitorTabs {
    std::map<std::uint64_t, LogMonitorTabState> tabs;
    // The frames every tab reads: the window's list or a stretch of a session on disk.
    PagedSessionSource frames;
    MessageSummaryState summary;
    bool export_include_xcp = false;  // the export menu's scope, kept between exports
    // The project's filter presets, shared by every tab.
    std::vector<LogFilterPreset> filter_presets;
    // The frames of the calibration sessions as configured now, whose Time is
    // drawn green: the calibration step makes them again when a session's transport changes.
    XcpFrameIds xcp_frame_ids;
    // A tab asked to be drawn again soon (taken by the window's update).
    bool repaint = false;
    // A tab asked to be drawn again after this time: a rest on a Data cell
    // ends then (taken by the window's update).
    std::optional<std::chrono::milliseconds> repaint_after;
};

// What one draw reads besides the tab state.
struct LogMonitorInputs {
    explicit LogMonitorInputs(const BusCatalogue& catalogue) : buses(catalogue) {}

    const BusCatalogue& buses;  // the DBC and alias of each bus
    const LogFrameSource* source = nullptr;
    LogMonitorTabs* shared = nullptr;
    // The window's error-frame list (error frames with their inferred neighbour), or null.
    const LogFrameSource* error_frames = nullptr;
    // Buses the picker offers for a typed identifier (frames seen, aliases, DBCs, inputs).
    std::set<BusNumber> known_buses;
    // The window's log files and their ticks (the import dialog edits the ticks).
    const LogPathList* log_paths = nullptr;
    LogPathSet* selected_log_paths = nullptr;
    // The window's live-log storage settings (the settings popup edits them).
    LogStorageSettings* storage_settings = nullptr;
    // The disk-backed log whose stretch the source is, or null.
    const LogDiskWindow* disk_window = nullptr;
    ViewUiMetrics metrics = ViewUiMetrics::log_monitor_defaults();
    std::uint64_t instance = 1;
    std::uint64_t project_loads = 0;
    bool measuring = false;
    bool loading_log = false;
    bool file_operation_busy = false;
    bool follow_latest = false;
};

// A picker the window opens for a tab (its in-app file dialog).
enum class LogPickKind : std::uint8_t {
    LogFiles,          // "Add": CAN log files to list
    ChunkedLogFolder,  // "Add .nrvlog": a chunked log folder to list
    LogDirectory,      // the settings popup's ". . .": the live-log folder
};
struct LogPickRequest {
    LogPickKind kind = LogPickKind::LogFiles;
    std::filesystem::path start_folder;
    friend bool operator==(const LogPickRequest&, const LogPickRequest&) = default;
};

// What one draw asks of the window; carried out after the dock area.
struct LogMonitorRequests {
    std::optional<std::string> clipboard;
    std::optional<LogExportRequest> export_request;
    std::optional<LogPathList> log_paths_replacement;  // the import list as it is to be
    std::optional<LogPathList> load_paths;             // the ticked log files, in list order
    std::optional<LogPickRequest> pick;
    std::optional<std::filesystem::path> open_folder;  // shown in the system's file manager
    bool repaint = false;  // draw again soon: an animation or a background summary runs
};

// The empty-state line, or empty when the source holds frames.
std::string log_monitor_empty_text(std::size_t frames, bool loading_log, bool measuring);

// Draws one Log Monitor tab for one GUI frame in the current window area
// (drawing code).
LogMonitorRequests show_log_monitor(LogMonitorTabState& tab, LogMonitorLink& link, const LogMonitorInputs& inputs);

}  // namespace narvo
