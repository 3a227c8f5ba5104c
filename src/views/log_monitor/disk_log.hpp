#pragma once

// Disk-backed Log Monitor windows: while the window holds a recorded session
// (the finished recording or a loaded session, or the live one while the Log
// Monitor does not follow the newest frames), the Log Monitor shows only a
// stretch of it. When a Log Monitor is scrolled or jumps outside that
// stretch, a loader thread reads the stretch around the wanted frame from the
// chunk files and the Log Monitor's own frame source puts it on show; the
// window's frame list stays as it is.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/console_sink.hpp"
#include "measure/engine.hpp"
#include "measure/frame_list.hpp"
#include "measure/live_session_index.hpp"
#include "session/disk_window.hpp"
#include "session/manifest.hpp"
#include "views/log_monitor/paged_source.hpp"
#include "views/log_monitor/row_window.hpp"
#include "views/log_monitor/view.hpp"

namespace narvo {

// The session behind the frames on show.
struct DiskLog {
    std::filesystem::path folder;
    LogSessionManifest manifest;
    std::vector<std::uint64_t> chunk_first_index;  // global index of each chunk's first frame
    bool live = false;                             // the recording still being written
    std::uint64_t window_start = 0;                // global index of the first frame the Log Monitor shows
    std::uint64_t window_len = 0;                  // session frames it shows
};

// What the Log Monitor tabs ask of the disk windows, and what the windows
// tell them back. Instances are the Log Monitor tab numbers 1..8.
// Each GUI frame the tabs that scroll through the whole log (no summary,
// sort or filter) hand in their scroll fractions and pending jumps; when a
// load starts, every such tab takes the load's fraction back.
struct LogMonitorNavigation {
    bool follow_live = true;                       // the Log Monitor follows the newest frames
    std::map<std::uint64_t, double> scroll_fractions;  // 0.0 first frame .. 1.0 last frame of the session
    std::map<std::uint64_t, double> jump_requests;     // time in seconds on the session's timeline
    std::map<std::uint64_t, double> time_anchors;      // the jump a tab waits for across windows
    // Set when a new window is on show: the row of the anchored time in it, for every tab.
    std::map<std::uint64_t, std::size_t> anchored_rows;
    std::uint64_t window_generation = 0;           // grows with every window put on show
};

struct DiskLogState {
    std::optional<DiskLog> log;
    std::optional<Receiver<DiskWindowResult>> receiver;  // present while a window loads
    // The live session's index, built on a thread of its own while the Log
    // Monitor is detached from a measurement; a failed build is tried again
    // from `live_index_retry` on.
    std::optional<Receiver<std::expected<LiveSessionIndex, std::string>>> live_index;
    std::chrono::steady_clock::time_point live_index_retry{};
    // Frames the measurement had taken in when the Log Monitor stopped following: the rows it keeps end there.
    std::optional<std::uint64_t> detached_at_frames;
    LogMonitorNavigation navigation;
};

// What the disk windows read and write beside their own state.
struct DiskLogContext {
    DiskLogState& disk_log;
    LogMonitorTabs& log_monitor;
    MeasurementEngine& measurement;
    ConsoleSink console;
    std::uint64_t ram_frame_limit = 0;             // the live-log storage setting
    std::vector<std::uint64_t> visible_instances;  // the Log Monitor tabs of the active workspace
    bool measuring = false;
    bool follow_latest = true;                     // the top panel's follow switch
    bool loading_log = false;                      // a log load runs
};

// How soon the window should draw again after a step.
enum class DiskWindowRedraw { None, Now, Soon };

struct DiskWindowTarget {
    std::uint64_t index = 0;
    double fraction = 0;  // stored as every tab's scroll position
};

// Frames of the whole log: the session's frames and the post-logging XCP frames after them.
std::uint64_t disk_log_total_frames(std::uint64_t session_frames, std::size_t post_logging_frames);

// The frame a Log Monitor needs and the in-memory stretch [lo, hi) lacks: a
// pending jump first (the first visible tab with one; consumed), then the
// first visible tab whose scroll position lies outside. None when all is shown.
// A jump whose time lies before (after) the frames on show, `shown_times`
// (first, last timestamp), loads a stretch before (after) them even where
// the manifest's estimate falls inside.
std::optional<DiskWindowTarget> disk_window_target(const DiskLog& log, LogMonitorNavigation& navigation,
                                                   std::span<const std::uint64_t> visible_instances,
                                                   std::uint64_t total_frames, std::uint64_t lo, std::uint64_t hi,
                                                   std::optional<std::pair<std::uint64_t, std::uint64_t>> shown_times = {});

// The frames the Log Monitor tabs read, in step with the frame store's list.
PagedSessionSource& log_monitor_source(LogMonitorTabs& log_monitor, const FrameStore& store);

// The disk window a Log Monitor tab is drawn with (none without a disk log).
std::optional<LogDiskWindow> log_monitor_disk_window(const DiskLogState& disk_log, const MeasurementEngine& measurement,
                                                     std::uint64_t instance);

// The first row at or after the time (binary search), at most the last row; 0 for an empty list.
std::size_t row_at_time(const FrameList& frames, double seconds);

// No session on disk behind the tabs any more: the disk log, a running load
// and the stretch on show go; the tabs read the frame store's list.
void release_disk_log(DiskLogState& disk_log, LogMonitorTabs& log_monitor, const FrameStore& store);

// A session newly held: every Log Monitor starts at its end, no jump pending.
void start_log_monitors_at_end(DiskLogState& disk_log, LogMonitorTabs& log_monitor);

// Starts the loader for the window around the global index, unless one runs,
// the index is past the log or already on show.
void start_disk_log_window_loader(const DiskLogContext& context, std::uint64_t index);

// Puts the loader's window on show once it arrived (or reports its failure on the console).
DiskWindowRedraw apply_disk_window_reply(const DiskLogContext& context);
// Takes the scroll fractions and pending jumps of the visible Log Monitor
// tabs that scroll through the whole log, and starts the load one of them
// needs, when none runs; those tabs then take the load's fraction.
void drive_disk_log_windows(const DiskLogContext& context);

// Once per GUI frame: keeps the disk log in step with the session held (the
// finished recording or a loaded session, or the live session while the view
// is detached), then the two steps above.
DiskWindowRedraw run_disk_log_windows(const DiskLogContext& context);

}  // namespace narvo
