#include "loading/frame_sink.hpp"

#include <algorithm>

namespace narvo {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

}  // namespace

void load_frames_cancellable(LoaderState& state, std::vector<CanFrame>&& batch) {
    if (state.error || batch.empty()) return;
    if (!state.timeline_origin_us) state.timeline_origin_us = batch.front().timestamp_us;
    const std::uint64_t origin = *state.timeline_origin_us;
    for (CanFrame& frame : batch) frame.timestamp_us = frame.timestamp_us > origin ? frame.timestamp_us - origin : 0;

    state.total_frames += batch.size();
    for (const CanFrame& frame : batch) {
        state.error_index.add_frame(frame);
        BusFrameCounters& counters = state.bus_counters[frame.bus];
        counters.frames = saturating_add(counters.frames, 1);
        if (frame.is_error) {
            ++state.total_error_frames;
            counters.error_frames = saturating_add(counters.error_frames, 1);
        }
        state.seen_messages.emplace(frame.bus, frame.id);
        state.seen_buses.insert(frame.bus);
        if (state.has_databases) state.statistics.add(frame);
        if (frame.timestamp_us < state.last_timestamp_us) state.in_order = false;
        state.last_timestamp_us = frame.timestamp_us;
    }

    LoadSnapshot snapshot;
    snapshot.first_timestamp_us = batch.front().timestamp_us;
    snapshot.last_timestamp_us = batch.back().timestamp_us;
    const std::size_t recent = std::min(batch.size(), kSnapshotRecentFrames);
    snapshot.recent_frames.assign(batch.end() - static_cast<std::ptrdiff_t>(recent), batch.end());
    snapshot.bus_counters = state.bus_counters;
    snapshot.total_frames = state.total_frames;
    snapshot.error_frames = state.total_error_frames;

    if (state.frames.empty()) {
        state.frames = std::move(batch);
    } else {
        state.frames.insert(state.frames.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    if (!state.sender.send(std::move(snapshot))) state.error = std::string(kLoadCancelledText);
}

}  // namespace narvo
