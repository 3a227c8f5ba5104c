#pragma once

// What changes a Log Stream tab from outside its loaders: starting its
// summary, arming, re-arming at the end of a measurement, activating at its
// start, Stop, removing Source Logs, closing the tab, and the one request
// per frame the tabs raise.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "log_stream/tab_state.hpp"
#include "log_stream/window_link.hpp"

namespace narvo {

// Replaces (append false) or extends the tab's Source Logs and starts their
// summary on a loader thread, unless that same list is summarised already
// or being worked on. Paths repeated without regard to ASCII case are dropped.
void start_source_summary_load(LogStreamTabs& tabs, std::uint64_t tab, const std::vector<std::string>& paths,
                               bool append, const LogStreamLink& link);

// Arms the tab: checks its summary and Source Logs, then starts preparing its
// buffer with the filters compiled from its settings.
void arm_log_stream(LogStreamTabs& tabs, std::uint64_t tab, const LogStreamLink& link, bool measuring,
                    bool reset_counts);
// At the end of a measurement (before the worker stops): every active tab is
// armed again from the start of its Source Logs.
void rearm_log_streams(LogStreamTabs& tabs, const LogStreamLink& link);
// At the start of a measurement (after the worker started): armed tabs
// become active, or are prepared again when their buffer is empty or complete.
void activate_log_streams(LogStreamTabs& tabs, const LogStreamLink& link);

// Writes "Skipped {} frame(s) for Bus {}: no hardware input." for each bus
// whose frames the replay skipped, and forgets the counts.
void report_frames_without_input(LogStreamTabState& state, const LogStreamLink& link);
// The replay stopped by itself (a frame the worker could not send, a command
// that did not reach it): the tab returns to Idle showing `text`, and the
// worker's run is stopped on the driver's next pass.
void end_log_stream_replay(LogStreamTabs& tabs, std::uint64_t tab, const std::string& text, const LogStreamLink& link);

// Stop: the tab returns to Idle with "Stopped."; its settings stay.
void stop_log_stream(LogStreamTabs& tabs, std::uint64_t tab, const LogStreamLink& link);
// Removes every Source Log equal to `path` without regard to ASCII case.
void remove_source_log(LogStreamTabs& tabs, std::uint64_t tab, const std::string& path, const LogStreamLink& link);

namespace log_stream_request {
struct AddSourceLogs {
    std::vector<std::string> paths;
};
struct RemoveSourceLog {
    std::string path;
};
struct Arm {};
struct Stop {};
}  // namespace log_stream_request

// In rising priority within one tab.
using LogStreamRequestKind = std::variant<log_stream_request::AddSourceLogs, log_stream_request::RemoveSourceLog,
                                          log_stream_request::Arm, log_stream_request::Stop>;

struct LogStreamTabRequest {
    std::uint64_t tab = 0;
    LogStreamRequestKind kind;
};

// The frame's one request: a tab's request of higher priority stays over its
// lower ones; another tab's request replaces it.
void offer_log_stream_request(std::optional<LogStreamTabRequest>& slot, LogStreamTabRequest request);
void apply_log_stream_request(LogStreamTabs& tabs, LogStreamTabRequest request, const LogStreamLink& link);

}  // namespace narvo
