/*
 * Folds one chunk's summary at a time into the running load state and reports the growth to the
 * window. merge_chunk_summary pairs error frames across the boundary, adds the counts, sends the
 * snapshots, and only then merges statistics, message rows and the frame tail. The pairing needs
 * the state as the earlier chunks left it, and the snapshots grow from counts copied before the
 * addition. Publishing the merged count comes last, as decoding chunks read it to learn whether
 * they are next in line.
 */
#include "loading/chunk_merge.hpp"

#include <algorithm>
#include <utility>

#include "base/saturating.hpp"
#include "measure/error_neighbours.hpp"

namespace narvo {

namespace {

// A positive delta means a frame after the error; a negative or zero one leaves the error open to
// a frame of a later chunk.
bool has_following_neighbour(const CanFrame& error) { return error.nearby_delta_us && *error.nearby_delta_us > 0; }

// Error frames of the merged chunks that still wait for a following frame
// take the chunk's first frame on their bus when it comes within 2 ms.
void join_error_frames_before(std::vector<CanFrame>& merged, const ErrorFrameIndex::NormalFrameMap& first_frames) {
    if (first_frames.empty()) return;
    std::uint64_t earliest = UINT64_MAX;
    for (const auto& [bus, frame] : first_frames) earliest = std::min(earliest, frame.timestamp_us);
    // Only the error frames within 2 ms before the chunk's earliest frame can match.
    for (std::size_t i = merged.size(); i-- > 0;) {
        CanFrame& error = merged[i];
        // Going back from the newest, the first error frame too old for the earliest frame ends
        // the search, which relies on merged being in time order.
        if (saturating_add(error.timestamp_us, kErrorNeighbourWindowUs) < earliest) break;
        if (has_following_neighbour(error)) continue;
        const auto first = first_frames.find(error.bus);
        if (first == first_frames.end()) continue;
        const std::uint64_t gap = first->second.timestamp_us > error.timestamp_us ? first->second.timestamp_us - error.timestamp_us : 0;
        if (gap > kErrorNeighbourWindowUs) continue;
        error.nearby_id = first->second.id;
        error.nearby_is_extended = first->second.is_extended;
        // This replaces a neighbour found before the error, however close: an error at 10000 us
        // with delta -100 and a first frame at 11500 us ends up with +1500.
        error.nearby_delta_us = static_cast<std::int64_t>(gap);
    }
}

// Error frames of the chunk without any neighbour take the merged chunks'
// last frame on their bus when it came at most 2 ms before.
void join_error_frames_after(std::vector<CanFrame>& chunk_errors, const ErrorFrameIndex::NormalFrameMap& last_frames) {
    for (CanFrame& error : chunk_errors) {
        // A neighbour found within the error's own chunk, before or after it, is kept.
        if (error.nearby_delta_us) continue;
        const auto last = last_frames.find(error.bus);
        if (last == last_frames.end()) continue;
        const std::uint64_t gap = error.timestamp_us > last->second.timestamp_us ? error.timestamp_us - last->second.timestamp_us : 0;
        if (gap > kErrorNeighbourWindowUs) continue;
        error.nearby_id = last->second.id;
        error.nearby_is_extended = last->second.is_extended;
        // Negative marks a frame before the error: error at 5300 us, frame at 5000 us, delta -300.
        error.nearby_delta_us = -static_cast<std::int64_t>(gap);
    }
}

void add_counters(BusFrameCounters& into, const BusFrameCounters& add) {
    into.frames = saturating_add(into.frames, add.frames);
    into.error_frames = saturating_add(into.error_frames, add.error_frames);
    into.received_frames = saturating_add(into.received_frames, add.received_frames);
}

void merge_signal_stats(SignalStatsMap& into, SignalStatsMap&& chunk) {
    for (auto& [key, range] : chunk) {
        auto [entry, inserted] = into.try_emplace(key, range);
        if (inserted) continue;
        SignalRange& merged = entry->second;
        if (merged.min > range.min) merged.min = range.min;
        if (range.max > merged.max) merged.max = range.max;
        // Chunks come in order, so the later last value wins: 2 to 9 with last 4, joined by 1 to 7
        // with last 6, gives 1 to 9 with last 6.
        merged.last = range.last;
    }
}

}  // namespace

std::uint64_t merge_snapshot_steps(bool previews_sent, bool signals_plotted) {
    return !previews_sent && signals_plotted ? kMergeSnapshotSteps : 1;
}

// Quotient and remainder are scaled apart: 1003 at step 3 of 8 is 125 * 3 + 3 * 3 / 8 = 376. At
// step == steps the result is the whole amount, so the last snapshot loses nothing to rounding.
// steps must not be 0.
std::uint64_t share_of_step(std::uint64_t amount, std::uint64_t step, std::uint64_t steps) {
    // amount * step / steps without the product's overflow.
    return amount / steps * step + amount % steps * step / steps;
}

bool merge_chunk_summary(LoadSessionState& state, ChunkSummary summary, SessionDecodeShared& shared,
                         const Sender<LogLoadMessage>& loader) {
    // Both pairings come before the append and before last_frame_per_bus is updated; otherwise the
    // chunk's errors would be matched with its own first and last frames as if these lay across
    // the boundary.
    join_error_frames_before(state.error_frames, summary.first_frame_per_bus);
    join_error_frames_after(summary.error_frames, state.last_frame_per_bus);
    state.error_frames.insert(state.error_frames.end(), std::make_move_iterator(summary.error_frames.begin()),
                              std::make_move_iterator(summary.error_frames.end()));

    // The counts before this chunk, which its step snapshots grow from.
    const BusCounterMap counters_before = state.bus_counters;
    const std::uint64_t frames_before = state.total_frames;
    const std::uint64_t error_frames_before = state.total_error_frames;
    for (const auto& [bus, counters] : summary.bus_counters) {
        // Skipping empty counters keeps operator[] from adding a bus without frames.
        if (counters.frames != 0) add_counters(state.bus_counters[bus], counters);
    }
    state.total_frames = saturating_add(state.total_frames, summary.frames);
    state.total_error_frames = saturating_add(state.total_error_frames, summary.error_frames_count);
    for (const auto& [bus, frame] : summary.last_frame_per_bus) state.last_frame_per_bus.insert_or_assign(bus, frame);

    const std::uint64_t start = shared.start_us[summary.chunk_index];
    const std::uint64_t span = shared.span_us[summary.chunk_index];
    const std::uint64_t steps = merge_snapshot_steps(summary.previews_sent, !shared.sampler.empty());
    for (std::uint64_t s = 1; s <= steps; ++s) {
        LoadSnapshot snapshot;
        snapshot.first_timestamp_us = start;
        snapshot.last_timestamp_us = saturating_add(start, share_of_step(span, s, steps));
        // Each snapshot holds running totals, not increments: the earlier counts plus the share up
        // to step s.
        snapshot.bus_counters = counters_before;
        for (const auto& [bus, counters] : summary.bus_counters) {
            if (counters.frames == 0) continue;
            // Shares are rounded down per bus, so before the last step their sum can fall short of
            // the total below.
            add_counters(snapshot.bus_counters[bus],
                         BusFrameCounters{share_of_step(counters.frames, s, steps), share_of_step(counters.error_frames, s, steps),
                                          share_of_step(counters.received_frames, s, steps)});
        }
        snapshot.total_frames = saturating_add(frames_before, share_of_step(summary.frames, s, steps));
        snapshot.error_frames = saturating_add(error_frames_before, share_of_step(summary.error_frames_count, s, steps));
        // The first step carries the chunk's points, streamed whole, so that the
        // plotted series are never behind the counts; the last shows its newest frames.
        if (s == 1 && !summary.points.empty()) {
            // The points are moved out, so a single snapshot carries them. A chunk without points
            // leaves first_points set for a later one.
            snapshot.points = std::move(summary.points);
            snapshot.first_points = std::exchange(state.first_points, false);
        }
        if (s == steps) {
            const std::size_t recent = std::min(kChunkPreviewFrames, summary.tail_frames.size());
            // The tail moves into the state only after the loop, since it is still read here.
            snapshot.recent_frames.append(std::span<const CanFrame>(summary.tail_frames).last(recent));
        }
        // Kept because the snapshot is moved away before progress is reported.
        const std::uint64_t shown = snapshot.total_frames;
        // Stopping here leaves the chunk half merged: its counts are in the state but merged_count
        // is not raised, so merging it again would count it twice.
        if (!loader.send(std::move(snapshot))) return false;
        (void)loader.send(LoadProgress{decode_progress_percent(shown, shared.total_frames), 100});
    }

    merge_signal_stats(state.signal_stats, std::move(summary.signal_stats));
    merge_message_summary(state.summary.rows, state.summary.index, std::move(summary.summary_rows), std::move(summary.summary_index),
                          shared.worker_count);
    state.summary.total_frames = state.total_frames;
    // An empty chunk leaves all three tail fields alone, so they keep describing the same chunk.
    if (!summary.tail_frames.empty()) {
        state.tail_frames = std::move(summary.tail_frames);
        state.tail_chunk = summary.chunk_index;
        state.tail_chunk_frames = summary.frames;
    }
    ++state.merged_count;
    // Pairs with the acquire load in ChunkDecodeContext::summarize_chunk. The chunk whose index
    // equals the new count may then send previews, hence the store after this chunk's snapshots.
    shared.merged_count.store(state.merged_count, std::memory_order_release);
    return true;
}

}  // namespace narvo
