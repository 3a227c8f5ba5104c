#include "loading/frame_sink.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace narvo {

namespace {

// Drops the oldest batches while the others still hold `frames` frames;
// returns the newest of those dropped, whose memory the next batch reuses.
FrameList keep_newest_batches(std::vector<FrameList>& batches, std::size_t frames) {
    std::size_t held = 0;
    std::size_t first_kept = batches.size();
    while (first_kept > 0 && held < frames) held += batches[--first_kept].size();
    FrameList spent = first_kept > 0 ? std::move(batches[first_kept - 1]) : FrameList();
    batches.erase(batches.begin(), batches.begin() + static_cast<std::ptrdiff_t>(first_kept));
    return spent;
}

}  // namespace

std::vector<CanFrame> load_frames_cancellable(LoaderState& state, std::vector<CanFrame>&& batch,
                                              std::optional<std::uint64_t> reading_percent) {
    if (state.error || batch.empty()) return {};
    if (!state.timeline_origin_us) state.timeline_origin_us = batch.front().timestamp_us;
    const std::uint64_t origin = *state.timeline_origin_us;

    state.total_frames += batch.size();
    // Frames of one bus come in runs: its counters are looked up once per run.
    BusFrameCounters* counters = nullptr;
    std::uint32_t counters_bus = 0;
    // One pass puts each frame on the timeline and counts it.
    for (std::size_t position = 0; position < batch.size(); ++position) {
        CanFrame& frame = batch[position];
        frame.timestamp_us = frame.timestamp_us > origin ? frame.timestamp_us - origin : 0;
        prefetch_summary_rows(batch, position, state.summary.index, state.summary.rows);
        state.error_index.add_frame(frame);
        if (counters == nullptr || frame.bus != counters_bus) {
            counters = &state.bus_counters[frame.bus];
            counters_bus = frame.bus;
        }
        counters->frames = saturating_add(counters->frames, 1);
        if (frame.is_error) {
            ++state.total_error_frames;
            counters->error_frames = saturating_add(counters->error_frames, 1);
        } else if (frame.is_rx) {
            counters->received_frames = saturating_add(counters->received_frames, 1);
        }
        accumulate_message_summary(frame, state.summary.rows, state.summary.index);
        if (state.has_databases) state.statistics.add(frame);
        if (frame.timestamp_us < state.last_timestamp_us) state.in_order = false;
        state.last_timestamp_us = frame.timestamp_us;
    }

    LoadSnapshot snapshot;
    snapshot.reading_percent = reading_percent;
    if (!state.sampler.empty()) {
        for (const CanFrame& frame : batch) {
            state.sampler.sample_into(frame, static_cast<double>(frame.timestamp_us) / 1'000'000.0, snapshot.points);
        }
        if (!snapshot.points.empty()) {
            snapshot.first_points = state.first_points;
            state.first_points = false;
        }
    }
    snapshot.first_timestamp_us = batch.front().timestamp_us;
    snapshot.last_timestamp_us = batch.back().timestamp_us;
    // The frames are kept packed; the window's snapshot shares the newest of them.
    FrameList frames;
    frames.append_reusing(batch, std::move(state.spent_batch));
    // The cache session writes the batch itself, and a batch it has written is the room given back.
    std::vector<CanFrame> room;
    if (state.cache_writer) {
        room = state.cache_writer->take_spent_batch();
        if (auto sent = state.cache_writer->send_frames(std::move(batch)); !sent) {
            state.error = std::move(sent.error());
            return {};
        }
    } else {
        room = std::move(batch);
    }
    room.clear();
    // A load that keeps every frame in memory shows each batch whole; one
    // whose frames go to a cache session shows only the newest of it.
    snapshot.recent_frames = state.cache_writer ? frames.tail(kSnapshotRecentFrames) : frames;
    snapshot.bus_counters = state.bus_counters;
    snapshot.total_frames = state.total_frames;
    snapshot.error_frames = state.total_error_frames;

    state.batches.push_back(std::move(frames));
    if (state.cache_writer) state.spent_batch = keep_newest_batches(state.batches, kCachedLoadTailFrames);
    if (!state.sender.send(std::move(snapshot))) {
        state.error = std::string(kLoadCancelledText);
        return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (state.summary_pacing.due(now)) {
        state.summary.total_frames = state.total_frames;
        (void)state.sender.send(state.summary_pacing.copy(state.summary));
    }
    return room;
}

std::set<std::uint32_t> seen_bus_numbers(const BusCounterMap& counters) {
    std::set<std::uint32_t> buses;
    for (const auto& [bus, counts] : counters) buses.insert(bus);
    return buses;
}

}  // namespace narvo
