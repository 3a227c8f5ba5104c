#pragma once

// The Log Monitor tab as the window holds it: the per-instance states, the
// one summary all tabs share, and the inputs and requests of one draw.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/row_text.hpp"
#include "views/log_monitor/summary.hpp"
#include "views/log_monitor/tab_state.hpp"
#include "views/metrics.hpp"

namespace narvo {

using BusDatabases = std::map<std::uint32_t, std::shared_ptr<const DbcDatabase>>;

struct LogExportRequest {
    std::string extension;  // "nrvlog", "blf", "asc", "trc"
    bool include_xcp = false;
    friend bool operator==(const LogExportRequest&, const LogExportRequest&) = default;
};

// The window data every Log Monitor reads beside its own state.
struct LogMonitorWindow {
    std::map<std::uint64_t, LogMonitorTabState> tabs;
    MessageSummaryState summary;
    bool export_include_xcp = false;  // the export menu's scope, kept between exports
    ChannelAliases channel_aliases;
    BusDatabases databases;
    // The frames the tabs show, until the window's frame store takes this place.
    std::vector<CanFrame> frames;
    std::uint64_t frames_trimmed = 0;
    std::uint64_t frames_generation = 0;
};

// What one draw reads besides the tab state.
struct LogMonitorInputs {
    const LogFrameSource* source = nullptr;
    LogMonitorWindow* window = nullptr;
    ViewUiMetrics metrics = ViewUiMetrics::log_monitor_defaults();
    std::uint64_t instance = 1;
    std::uint64_t project_loads = 0;
    bool measuring = false;
    bool loading_log = false;
    bool file_operation_busy = false;
    bool follow_latest = false;
};

// What one draw asks of the window; carried out after the dock area.
struct LogMonitorRequests {
    std::optional<std::string> clipboard;
    std::optional<LogExportRequest> export_request;
    bool import_dialog = false;  // the import button was clicked
};

// The empty-state line, or empty when the source holds frames.
std::string log_monitor_empty_text(std::size_t frames, bool loading_log, bool measuring);

// Draws one Log Monitor tab for one GUI frame in the current window area
// (drawing code).
LogMonitorRequests show_log_monitor(LogMonitorTabState& tab, LogMonitorLink& link, const LogMonitorInputs& inputs);

}  // namespace narvo
