#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace narvo {

// One notable transport event of a serial adapter.
struct TransportEvent {
    std::uint64_t source_elapsed_us = 0;  // microseconds since the worker started
    std::string kind;
    std::uint64_t count = 0;

    friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

// Transport statistics of one input, written into the session diagnostics.
// The capture-alignment fields are left empty by back ends and filled by the measurement.
struct TransportDiagnostics {
    std::string backend;
    std::string interface;
    std::uint64_t serial_bytes = 0;
    std::uint64_t parsed_frames = 0;
    std::uint64_t invalid_slcan_lines = 0;
    std::uint64_t oversized_slcan_lines = 0;
    std::uint64_t bell_resets = 0;
    std::uint64_t bytes_to_read_errors = 0;
    std::uint64_t serial_read_errors = 0;
    std::uint64_t sender_disconnects = 0;
    std::uint64_t max_pending_serial_bytes = 0;
    std::uint64_t max_read_bytes = 0;
    std::uint64_t max_frame_batch = 0;
    std::uint64_t max_frame_batch_at_us = 0;
    std::uint64_t large_batch_events = 0;
    std::uint64_t batch_event_threshold_frames = 0;
    std::uint64_t max_receive_gap_us = 0;
    std::uint64_t max_receive_gap_at_us = 0;
    // Frames a stop read once its drain had ended (the port empty or the drain's
    // bound reached) until the port closed: read and not handed on.
    std::uint64_t frames_left_at_stop = 0;
    std::optional<std::uint64_t> capture_source_origin_us;
    std::optional<std::uint64_t> capture_common_origin_us;
    std::uint64_t timestamp_alignment_samples = 0;
    bool timestamp_alignment_verified = false;
    std::optional<std::int64_t> timestamp_alignment_offset_us;
    std::optional<double> timestamp_clock_drift_ppm;
    std::uint64_t timestamp_rate_anchor_count = 0;
    bool timestamp_rate_verified = false;
    std::optional<std::uint64_t> timestamp_rate_max_residual_us;
    std::vector<TransportEvent> events;  // oldest first

    friend bool operator==(const TransportDiagnostics&, const TransportDiagnostics&) = default;
};

}  // namespace narvo
