#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/transport_diagnostics.hpp"

namespace narvo {

// Reads that decode at least this many frames count as a large batch.
inline constexpr std::uint64_t kLargeBatchThresholdFrames = 32;
// The event list never holds more than this many events.
inline constexpr std::size_t kMaxTransportEvents = 128;

// Transport counters and events of one open serial adapter, shared by the
// back end and its worker. Counters are atomics; only the events take a lock.
struct SlcanTransportState {
    std::atomic<std::uint64_t> serial_bytes{0};
    std::atomic<std::uint64_t> parsed_frames{0};
    std::atomic<std::uint64_t> invalid_slcan_lines{0};
    std::atomic<std::uint64_t> oversized_slcan_lines{0};
    std::atomic<std::uint64_t> bell_resets{0};
    std::atomic<std::uint64_t> bytes_to_read_errors{0};
    std::atomic<std::uint64_t> serial_read_errors{0};
    std::atomic<std::uint64_t> sender_disconnects{0};
    std::atomic<std::uint64_t> max_pending_serial_bytes{0};
    std::atomic<std::uint64_t> max_read_bytes{0};
    std::atomic<std::uint64_t> max_frame_batch{0};
    std::atomic<std::uint64_t> max_frame_batch_at_us{0};
    std::atomic<std::uint64_t> large_batch_events{0};
    std::atomic<std::uint64_t> max_receive_gap_us{0};
    std::atomic<std::uint64_t> max_receive_gap_at_us{0};
    // Frames the port still held when the stop's drain reached its bound.
    std::atomic<std::uint64_t> frames_left_at_stop{0};
    // Transmit commands refused because the queue to the worker was full.
    std::atomic<std::uint64_t> refused_transmits{0};

    // Set by the worker when it ends by itself, with the reason.
    std::atomic<bool> worker_ended{false};
    void mark_worker_ended(std::string reason);
    [[nodiscard]] std::optional<std::string> end_reason();

    // Microseconds since the state was made (the worker's time base).
    [[nodiscard]] std::uint64_t elapsed_us() const;
    const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();

    std::mutex events_mutex;
    std::vector<TransportEvent> events;
    std::string worker_end_reason;  // under events_mutex

    // Counters read one by one, then the events under the lock.
    [[nodiscard]] TransportDiagnostics snapshot(std::string_view backend, std::string_view interface);
    // Zeroes the counters, then empties the event list.
    void reset();
};

// Appends an event (nothing when count is 0). A full list first gives up its
// oldest "large_frame_batch" event, else its oldest event.
void record_transport_event(SlcanTransportState& state, std::uint64_t source_elapsed_us, std::string_view kind,
                            std::uint64_t count);

}  // namespace narvo
