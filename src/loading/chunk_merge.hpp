#pragma once

// The in-order merge of a parallel session decode: chunk summaries arrive in
// any order and are merged strictly in chunk order into one state, stitching
// each chunk onto the ones before it (error frame neighbours across the
// boundary, counts, the per-message summary, signal statistics, the tail of frames).
// Each merge sends the window one or more snapshots, each with progress.

#include <cstdint>
#include <future>
#include <vector>

#include "loading/chunk_summary.hpp"
#include "loading/summary_pacing.hpp"

namespace narvo {

struct LoadSessionState {
    std::vector<CanFrame> error_frames;
    ErrorFrameIndex::NormalFrameMap last_frame_per_bus;
    BusCounterMap bus_counters;
    std::uint64_t total_frames = 0;
    std::uint64_t total_error_frames = 0;
    SignalStatsMap signal_stats;
    // The per-message summary of the merged chunks, and when it last went to the window.
    LoadSummary summary;
    LoadSummaryPacing summary_pacing;
    // No snapshot has carried points yet: the first that does starts the plotted series afresh.
    bool first_points = true;
    // The tail of the last merged chunk that had frames, that chunk and its frame count.
    std::vector<CanFrame> tail_frames;
    std::uint64_t tail_chunk = 0;
    std::uint64_t tail_chunk_frames = 0;
    std::uint64_t merged_count = 0;
    // Room for the load's message counts and its seen messages, backed on a
    // thread of its own while chunks are decoded, and the messages it was
    // backed for. Declared last: the state waits for the backing before the rooms go.
    MessageCounts counts_room;
    MessageCounts seen_room;
    std::size_t rooms_messages = 0;
    std::future<void> rooms_backing;
};

// The snapshots a chunk merged without previews of its own is shown in while
// signals are plotted, so that its counts and the progress grow in steps.
inline constexpr std::uint64_t kMergeSnapshotSteps = 8;

// How many snapshots the merge of a chunk sends: one when previews already
// showed it while it was decoded or nothing is plotted, else kMergeSnapshotSteps.
std::uint64_t merge_snapshot_steps(bool previews_sent, bool signals_plotted);
// amount * step / steps in whole numbers (step <= steps), for every u64 amount.
std::uint64_t share_of_step(std::uint64_t amount, std::uint64_t step, std::uint64_t steps);

// Merges the summary of the next chunk (its index equals the merged count),
// sends its snapshots, each followed by progress, and publishes the new merged
// count. Step s of n shows the counts before the chunk plus s / n of the
// chunk's, up to s / n of its time span; the first carries the chunk's points
// and the last its newest frames. Returns false when the window no longer listens.
bool merge_chunk_summary(LoadSessionState& state, ChunkSummary summary, SessionDecodeShared& shared,
                         const Sender<LogLoadMessage>& loader);

}  // namespace narvo
