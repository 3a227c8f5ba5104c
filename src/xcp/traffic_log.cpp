/*
 * Records when each XCP session's traffic begins and ends during a measurement, and gives response
 * frames outside one a usable time. Opening and closing an interval do nothing unless a
 * measurement runs with a writer, and a failed write becomes a console warning, not an error for
 * the caller. Outside a measurement, the engine's post-logging anchor ties a clock instant to a
 * timestamp.
 */
#include "xcp/traffic_log.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/saturating.hpp"

namespace narvo {

namespace {

std::uint64_t micros_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    // A negative span becomes 0; cast to unsigned it would turn into a huge time.
    return span > 0 ? static_cast<std::uint64_t>(span) : 0;
}

}  // namespace

void open_xcp_traffic_interval(XcpEngine& engine, const XcpTrafficLog& log, const std::string& session_id,
                               std::uint64_t start_us) {
    if (!log.measuring || !log.writer) return;
    const XcpRuntimeHandle* handle = engine.runtimes.find(session_id);
    if (!handle) return;
    // The missing end marks the interval as still open; write_xcp_traffic_close supplies it later.
    auto sent = log.writer->send_xcp_traffic_started(
        XcpTrafficInterval{session_id, handle->channel(), handle->cro_id(), handle->dto_id(), start_us, std::nullopt});
    if (!sent) log.console.push(ConsoleLevel::Warning, fmt::format("Failed to record XCP traffic metadata: {}", sent.error()));
}

void close_xcp_traffic_interval(const XcpTrafficLog& log, const std::string& session_id,
                                std::chrono::steady_clock::time_point now) {
    const std::uint64_t since_start = log.measurement_start ? micros_between(*log.measurement_start, now) : 0;
    // With 4000 µs since the start and a newest frame at 4200, the interval ends at 4200 and so
    // still covers that frame.
    write_xcp_traffic_close(log, session_id, std::max(since_start, log.newest_timestamp_us));
}

void write_xcp_traffic_close(const XcpTrafficLog& log, const std::string& session_id, std::uint64_t end_us) {
    if (!log.measuring || !log.writer) return;
    if (auto sent = log.writer->send_xcp_traffic_ended(session_id, end_us); !sent) {
        log.console.push(ConsoleLevel::Warning, fmt::format("Failed to close XCP traffic metadata: {}", sent.error()));
    }
}

void stamp_post_logging_xcp_frame(XcpEngine& engine, CanFrame& frame, std::uint64_t newest_timestamp_us,
                                  std::chrono::steady_clock::time_point now) {
    // Set by the first frame only; later calls ignore newest_timestamp_us. With a newest time of
    // 5000 the first frame gets 5001, and one 300 µs later gets 5301.
    if (!engine.post_logging_anchor) engine.post_logging_anchor = std::pair{now, saturating_add(newest_timestamp_us, 1)};
    const auto& [instant, timestamp] = *engine.post_logging_anchor;
    frame.timestamp_us = saturating_add(timestamp, micros_between(instant, now));
}

std::vector<CanFrame> retained_xcp_responses(const XcpEngine& engine, std::vector<CanFrame> frames,
                                             const std::vector<bool>& claimed) {
    const auto pairs = running_xcp_dto_pairs(engine);
    std::vector<CanFrame> kept;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& f = frames[i];
        // A claimed list shorter than frames leaves the rest unclaimed. The empty test must
        // precede the look at the first byte.
        if ((i < claimed.size() && claimed[i]) || !f.is_rx || f.is_error || f.data().empty() || f.data()[0] < 0xFC) continue;
        if (std::ranges::find(pairs, std::pair{f.bus, FrameIdentifier::of_frame(f)}) == pairs.end()) continue;
        kept.push_back(std::move(frames[i]));
    }
    return kept;
}

}  // namespace narvo
