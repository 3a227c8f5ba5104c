#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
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

    std::mutex events_mutex;
    std::vector<TransportEvent> events;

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
