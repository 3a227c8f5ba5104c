/*
 * Copies, clears and extends the diagnostics that a serial back end and its worker share. Counters
 * are loaded and stored one at a time, so a snapshot taken while the worker runs can mix values
 * from slightly different moments. The event list and the end reason are guarded by events_mutex,
 * which is held just for the short copy or change.
 */
#include "hardware/slcan/transport_state.hpp"

#include <algorithm>

namespace narvo {

TransportDiagnostics SlcanTransportState::snapshot(std::string_view backend, std::string_view interface) {
    TransportDiagnostics d;
    d.backend = backend;
    d.interface = interface;
    d.serial_bytes = serial_bytes.load();
    d.parsed_frames = parsed_frames.load();
    d.invalid_slcan_lines = invalid_slcan_lines.load();
    d.oversized_slcan_lines = oversized_slcan_lines.load();
    d.bell_resets = bell_resets.load();
    d.bytes_to_read_errors = bytes_to_read_errors.load();
    d.serial_read_errors = serial_read_errors.load();
    d.sender_disconnects = sender_disconnects.load();
    d.max_pending_serial_bytes = max_pending_serial_bytes.load();
    d.max_read_bytes = max_read_bytes.load();
    d.max_frame_batch = max_frame_batch.load();
    d.max_frame_batch_at_us = max_frame_batch_at_us.load();
    d.large_batch_events = large_batch_events.load();
    d.batch_event_threshold_frames = kLargeBatchThresholdFrames;
    d.max_receive_gap_us = max_receive_gap_us.load();
    d.max_receive_gap_at_us = max_receive_gap_at_us.load();
    d.frames_left_at_stop = frames_left_at_stop.load();
    std::lock_guard lock(events_mutex);
    d.events = events;
    return d;
}

void SlcanTransportState::mark_worker_ended(std::string reason) {
    {
        std::lock_guard lock(events_mutex);
        worker_end_reason = std::move(reason);
    }
    // The flag is raised after the reason is stored, so end_reason() cannot see the flag set and
    // still find the old reason.
    worker_ended.store(true);
}

std::optional<std::string> SlcanTransportState::end_reason() {
    if (!worker_ended.load()) return std::nullopt;
    std::lock_guard lock(events_mutex);
    return worker_end_reason;
}

// The clock is monotonic and created lies in the past, so the difference is not negative and the
// cast keeps its value.
std::uint64_t SlcanTransportState::elapsed_us() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - created).count());
}

// The time base, worker_ended and the end reason stay as they are: later events still count from
// the same origin, and an ended worker still reports its end.
void SlcanTransportState::reset() {
    for (auto* counter : {&serial_bytes, &parsed_frames, &invalid_slcan_lines, &oversized_slcan_lines, &bell_resets,
                          &bytes_to_read_errors, &serial_read_errors, &sender_disconnects, &max_pending_serial_bytes,
                          &max_read_bytes, &max_frame_batch, &max_frame_batch_at_us, &large_batch_events,
                          &max_receive_gap_us, &max_receive_gap_at_us, &frames_left_at_stop, &refused_transmits}) {
        counter->store(0);
    }
    std::lock_guard lock(events_mutex);
    events.clear();
}

void record_transport_event(SlcanTransportState& state, std::uint64_t source_elapsed_us, std::string_view kind,
                            std::uint64_t count) {
    if (count == 0) return;
    std::lock_guard lock(state.events_mutex);
    auto& events = state.events;
    // Room is made before appending, so a list of 128 drops to 127 and returns to 128. If the
    // first "large_frame_batch" event is at index 5, that one goes and the others keep their
    // order, which lets the other kinds of event outlast frequent batches.
    if (events.size() >= kMaxTransportEvents) {
        auto victim = std::find_if(events.begin(), events.end(),
                                   [](const TransportEvent& e) { return e.kind == "large_frame_batch"; });
        events.erase(victim != events.end() ? victim : events.begin());
    }
    events.push_back(TransportEvent{source_elapsed_us, std::string(kind), count});
}

}  // namespace narvo
