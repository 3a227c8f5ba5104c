#pragma once

// The XCP sessions' traffic in the logs: while a measurement records, each
// running session's traffic interval is opened and closed in the log
// session's manifest; while none runs, the sessions' response frames are
// stamped after the newest frame held and kept as post-logging XCP frames.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/console_sink.hpp"
#include "can/frame.hpp"
#include "session/writer.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

// What the intervals need of the live measurement.
struct XcpTrafficLog {
    LogSessionWriter* writer = nullptr;  // the recording's writer; null while none records
    bool measuring = false;
    std::optional<std::chrono::steady_clock::time_point> measurement_start;
    std::uint64_t newest_timestamp_us = 0;  // the newest frame the window holds, 0 without one
    ConsoleSink console;
};

// A running session's interval from `start_us`, with the bus and identifiers its worker started with.
void open_xcp_traffic_interval(XcpEngine& engine, const XcpTrafficLog& log, const std::string& session_id,
                               std::uint64_t start_us);
// Closed at the later of the time since the measurement start and the newest frame held.
void close_xcp_traffic_interval(const XcpTrafficLog& log, const std::string& session_id,
                                std::chrono::steady_clock::time_point now);
void write_xcp_traffic_close(const XcpTrafficLog& log, const std::string& session_id, std::uint64_t end_us);

// A frame seen while no measurement runs gets a time after the newest frame
// held: the first one newest + 1 µs, later ones that plus the time since.
void stamp_post_logging_xcp_frame(XcpEngine& engine, CanFrame& frame, std::uint64_t newest_timestamp_us,
                                  std::chrono::steady_clock::time_point now);
// Of frames seen while no measurement runs: those that no session claimed and
// that answer a running session (its bus and data identifier in its format, first byte 0xFC or more).
std::vector<CanFrame> retained_xcp_responses(const XcpEngine& engine, std::vector<CanFrame> frames,
                                             const std::vector<bool>& claimed);

}  // namespace narvo
