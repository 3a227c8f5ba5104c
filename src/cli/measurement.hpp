#pragma once

// The command-line measurement: one back end on logical bus 1 whose receive
// threads send frames on one unbounded channel; the session's thread takes
// them into its frame list only when it asks.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/session.hpp"

namespace narvo {

// The one input the session's hardware settings describe, on logical bus 1.
HardwareChannelConfig cli_session_input(const CliSession& session);

// Stops a measurement already there, builds the back end from the session's
// hardware settings, opens it and prints "Measurement started with {}.".
std::expected<void, std::string> cli_start_measurement(CliSession& session);

// Moves waiting frames into the session (all of them, or at most `max` when
// `limited`) without waiting. Frames without a time get the time since the
// start. A disconnected channel ends the measurement (the back end stays until
// stop). The list keeps at most `frame_limit` frames: the oldest are dropped
// and counted.
void drain_cli_capture(CliSession& session, bool limited, std::size_t max);

// Drains, closes the back end and prints "Measurement stopped. Frames in
// memory: {}" (and how many frames the limit dropped); nothing without one.
void cli_stop_measurement(CliSession& session);

// What a watch leaves of the measurement.
enum class WatchEnd {
    KeepCapturing,  // the measurement runs on after the watch (the REPL)
    EndCapture,     // the back end stops receiving before the summary, so the
                    // counts printed and the file exported hold every frame captured
};

// Watches the running measurement for `duration_ms` (any u64) or until `limit`
// frames arrived, prints a summary and up to ten sample lines, and exports
// every frame of the session when an output path is given. With
// WatchEnd::EndCapture the back end is closed when the time is up and the
// frames it handed over until then are taken (up to the limit; later ones are
// dropped); the stop that follows prints the same count. A back end that
// stopped by itself ends the watch early: the summary and the export still
// come, and the watch fails with its reason ("{type} stopped receiving: {}").
std::expected<void, std::string> cli_watch_frames(CliSession& session, std::uint64_t duration_ms,
                                                  std::optional<std::size_t> limit,
                                                  const std::optional<std::string>& output, bool show_samples,
                                                  WatchEnd end = WatchEnd::KeepCapturing);

}  // namespace narvo
