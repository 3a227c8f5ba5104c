/*
 * Runs a capture for a command line session: start, watch and stop. The back end sends frames into
 * an unbounded channel, and they reach the session's list when drain_cli_capture is called, so a
 * capture that nobody drains keeps growing in the channel. Draining also stamps frames without a
 * time, counts them and trims the list to its limit. Stopping and watching both drain first and
 * then work on the session's list and counters.
 */
#include "cli/measurement.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "cli/frame_line.hpp"
#include "hardware/factory.hpp"
#include "logfile/export.hpp"

namespace narvo {
namespace {

// Drops the oldest frames and counts them: 1050 frames under a limit of 1000 lose the first 50.
// cli_watch_frames needs that count to find its own frames again.
void trim_to_limit(CliSession& session) {
    if (session.frames.size() <= session.frame_limit) return;
    const std::size_t excess = session.frames.size() - session.frame_limit;
    session.frames.drop_front(excess);
    session.dropped_frames += excess;
}

}  // namespace

HardwareChannelConfig cli_session_input(const CliSession& session) {
    HardwareChannelConfig input = HardwareChannelConfig::from_single_hardware(
        session.hardware_type, std::nullopt, session.channel, session.protocol, session.bitrate, session.data_baudrate,
        session.port, session.usb_serial_baudrate, session.usb_timeout_ms, session.socketcan_interface);
    // One session drives one channel, so the bus number is fixed here rather than taken from the
    // session.
    input.logical_bus = 1;
    return input;
}

// The session takes over the new back end and receiver after open has succeeded. A running
// measurement is stopped before that, so a failed start leaves the session without one.
std::expected<void, std::string> cli_start_measurement(CliSession& session) {
    if (session.backend) cli_stop_measurement(session);
    auto backend = create_backend(cli_session_input(session));
    if (!backend) return std::unexpected(backend.error());
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    // The sender moves into the back end, which leaves the receiver as this side's end of the
    // channel.
    if (auto opened = (*backend)->open(std::move(sender)); !opened) return std::unexpected(opened.error());
    session.capture_rx = std::move(receiver);
    session.backend = std::move(*backend);
    session.running = true;
    // Frames that arrive without a time are stamped relative to this moment.
    session.started_at = std::chrono::steady_clock::now();
    // The counters start again, but frames from earlier measurements stay in the list.
    session.captured_frames = 0;
    session.dropped_frames = 0;
    print_out("Measurement started with {}.\n", hardware_type_label(session.hardware_type));
    return {};
}

// Takes what is waiting and returns without blocking; `max` counts just when `limited` is set.
void drain_cli_capture(CliSession& session, bool limited, std::size_t max) {
    if (!session.capture_rx) return;
    // The loop tests the limit after taking a frame, so a limit of zero would otherwise let one
    // through.
    if (limited && max == 0) return;
    std::size_t taken = 0;
    while (true) {
        RecvStatus status = RecvStatus::Empty;
        std::optional<CanFrame> frame = session.capture_rx->try_recv(&status);
        if (!frame) {
            // The sending side is gone and the channel is empty. The back end stays in the session
            // so that its end reason can still be read.
            if (status == RecvStatus::Disconnected) {
                session.running = false;
                session.started_at.reset();
                session.capture_rx.reset();
            }
            break;
        }
        // A time of zero counts as not set. The replacement is the time of this drain, not of
        // arrival: 250 ms after the start gives 250000.
        if (frame->timestamp_us == 0 && session.started_at) frame->timestamp_us = micros_since(*session.started_at);
        session.frames.push_back(std::move(*frame));
        // Counts frames taken, including those the trim below may drop again.
        ++session.captured_frames;
        ++taken;
        if (limited && taken >= max) break;
    }
    // Trimming once at the end lets the list pass its limit for the length of one drain.
    trim_to_limit(session);
}

// May be called without a measurement: with no back end nothing is printed and the state is just
// cleared. Frames still waiting are taken first, so the count printed includes them.
void cli_stop_measurement(CliSession& session) {
    drain_cli_capture(session, false, 0);
    // Moving it out empties the session's pointer at once and destroys the back end at the end of
    // this block.
    if (std::unique_ptr<CanBackend> backend = std::move(session.backend)) {
        backend->close();
        print_out("Measurement stopped. Frames in memory: {}\n", session.frames.size());
        if (session.dropped_frames > 0) {
            print_out("Dropped the {} oldest frames to keep at most {} frames in memory.\n", session.dropped_frames,
                       session.frame_limit);
        }
    }
    session.capture_rx.reset();
    session.running = false;
    session.started_at.reset();
}

// Polls the capture until the time is up, the limit is reached or the back end ends, then reports.
// Frames already in the list before the call do not count towards `limit`.
std::expected<void, std::string> cli_watch_frames(CliSession& session, std::uint64_t duration_ms,
                                                  std::optional<std::size_t> limit,
                                                  const std::optional<std::string>& output, bool show_samples,
                                                  WatchEnd end) {
    if (!session.running) return std::unexpected("Start measurement before watching frames.");
    // The session's counters run on across watches, so this watch is measured as the difference
    // from these starting values.
    const std::uint64_t base_captured = session.captured_frames;
    const std::uint64_t base_dropped = session.dropped_frames;
    const std::size_t base_index = session.frames.size();
    const auto start = std::chrono::steady_clock::now();
    // Compared as counts of milliseconds: every u64 duration is a valid one.
    const auto elapsed_ms = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    const auto captured = [&]() -> std::size_t { return static_cast<std::size_t>(session.captured_frames - base_captured); };
    // To be called with a limit set; the comparison comes first so that the unsigned subtraction
    // cannot wrap.
    const auto remaining = [&]() -> std::size_t { return captured() >= *limit ? 0 : *limit - captured(); };
    const auto drain = [&] {
        if (limit) {
            if (const std::size_t rest = remaining(); rest > 0) drain_cli_capture(session, true, rest);
        } else {
            drain_cli_capture(session, false, 0);
        }
    };

    // Why the back end stopped by itself (its device went away), read before it is closed.
    const auto end_reason = [&]() -> std::optional<std::string> {
        return session.backend ? session.backend->end_reason() : std::nullopt;
    };
    std::optional<std::string> cut_short;
    // A back end that went away ends the watch early.
    while (session.running && elapsed_ms() < duration_ms && !(limit && captured() >= *limit)) {
        drain();
        // Tested again right after draining, which saves a last sleep once the limit is reached.
        if (limit && captured() >= *limit) break;
        if ((cut_short = end_reason())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop can also end on the time, the limit or a closed channel without having asked for
    // the reason.
    if (!cut_short) cut_short = end_reason();
    std::uint64_t left_at_stop = 0;
    if (end == WatchEnd::EndCapture && session.backend) {
        // Nothing arrives after close: one more drain takes every frame handed over.
        session.backend->close();
        drain();
        if (const auto transport = session.backend->transport_diagnostics()) left_at_stop = transport->frames_left_at_stop;
        session.capture_rx.reset();
        session.running = false;
    } else {
        // Takes what arrived during the last sleep; the measurement goes on.
        drain();
    }

    const double spent_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    print_out("Captured {} frames in {:.1f} ms (total {}).", captured(), spent_ms, session.frames.size());
    if (left_at_stop > 0) print_out(" {} more frames were read and not kept.", left_at_stop);
    print_out("\n");
    if (show_samples) {
        // Frames dropped under the limit since the watch began shift the list.
        const std::uint64_t dropped_since = session.dropped_frames - base_dropped;
        // With 900 frames before the watch, a limit of 1000 and 300 captured, 200 are dropped and
        // the first new frame moves from 900 to 700. Zero means that every older frame is gone.
        const std::size_t first = base_index > dropped_since ? base_index - static_cast<std::size_t>(dropped_since) : 0;
        for (std::size_t i = first; i < session.frames.size() && i < first + 10; ++i) {
            print_out("{}\n", format_frame_line(session.frames[i]));
        }
        if (captured() > 10) print_out("... {} more frames\n", captured() - 10);
    }
    if (output) {
        // Writes the whole list, including frames from before this watch.
        if (auto written = export_frames_to_file(*output, session.frames); !written) return std::unexpected(written.error());
        print_out("Exported {} frames to {}\n", session.frames.size(), quoted_name(*output));
    }
    // Reported last, so that frames received before the device went away are still shown and
    // exported.
    if (cut_short) {
        return std::unexpected(fmt::format("{} stopped receiving: {}", hardware_type_label(session.hardware_type), *cut_short));
    }
    return {};
}

}  // namespace narvo
