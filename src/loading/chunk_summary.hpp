#pragma once

// One chunk of a log session decoded on its own: what a chunk decode worker
// gathers frame by frame (`summarize_chunk`) and hands to the in-order merge
// as a `ChunkSummary`. While its chunk is the next one the merge waits for
// (the head chunk), the worker also keeps the window informed with progress
// and previews of the newest frames.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "loading/error_frame_index.hpp"
#include "loading/messages.hpp"
#include "session/manifest.hpp"

namespace narvo {

inline constexpr std::size_t kChunkTailFrames = 16'384;
inline constexpr std::size_t kChunkPreviewFrames = 500;
// The points a preview carries of each plotted signal (before the neighbours the reduction keeps).
inline constexpr std::uint64_t kChunkPreviewPoints = 200;

// What the coordinator of a parallel decode shares with its workers; nothing
// in it changes after the workers start except the three atomics.
struct SessionDecodeShared {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> next_chunk{0};
    // Chunks merged so far; the head chunk is the one whose index equals it.
    std::atomic<std::uint64_t> merged_count{0};
    std::vector<std::filesystem::path> chunk_files;
    // Per chunk file: the frames of the chunk files before it and its first
    // time on the load's timeline, from the manifest entry of the same file name.
    std::vector<std::uint64_t> frames_before;
    std::vector<std::uint64_t> start_us;
    std::vector<std::uint64_t> span_us;
    std::uint32_t manifest_version = 2;
    DbcDatabaseMap databases;
    // The plotted signals, whose points every chunk streams.
    SignalSampler sampler;
    std::uint64_t worker_count = 1;
    std::uint64_t timeline_origin_us = 0;
    std::uint64_t total_frames = 1;  // the denominator of the progress
};

struct ChunkSummary {
    std::uint64_t chunk_index = 0;
    // Copies of the chunk's error frames, with the neighbours found inside the chunk.
    std::vector<CanFrame> error_frames;
    // The chunk's last frames, oldest first: at most 16,384 of the last
    // chunk file, which the window keeps, and of any other chunk the 500 its
    // snapshot shows (fewer frames to copy, and less fresh memory per chunk).
    std::vector<CanFrame> tail_frames;
    ErrorFrameIndex::NormalFrameMap first_frame_per_bus;
    ErrorFrameIndex::NormalFrameMap last_frame_per_bus;
    SignalStatsMap signal_stats;
    // The chunk's per-message summary, its index, and the points it gave the plotted signals.
    std::vector<MessageSummary> summary_rows;
    MessageSummaryIndex summary_index;
    SampledSeriesMap points;
    std::uint64_t frames = 0;
    std::uint64_t error_frames_count = 0;
    BusCounterMap bus_counters;  // every bus number
    bool previews_sent = false;
};

// The frames the manifest gives chunk `chunk_index` (0 when it gives none).
inline std::uint64_t chunk_frame_count(const SessionDecodeShared& shared, std::uint64_t chunk_index) {
    const std::uint64_t end = chunk_index + 1 < shared.frames_before.size() ? shared.frames_before[chunk_index + 1]
                                                                             : shared.total_frames;
    const std::uint64_t begin = shared.frames_before[chunk_index];
    return end > begin ? end - begin : 0;
}

// How many of its last frames the summary of chunk `chunk_index` keeps.
inline std::size_t chunk_tail_frames(const SessionDecodeShared& shared, std::uint64_t chunk_index) {
    return chunk_index + 1 == shared.chunk_files.size() ? kChunkTailFrames : kChunkPreviewFrames;
}

// Progress of a parallel decode: done of total frames in percent, at most 99
// until the load ends.
inline std::uint64_t decode_progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) total = 1;
    const std::uint64_t percent = done > UINT64_MAX / 100 ? 99 : done * 100 / total;
    return percent < 99 ? percent : 99;
}

// A decoded chunk or why it could not be decoded.
struct ChunkOutcome {
    std::uint64_t chunk_index = 0;
    std::expected<ChunkSummary, std::string> summary;
};

// The working state of one chunk while it is decoded. The chunk's frames
// are read a group at a time into buffers the context hands out; a group
// stays where it was read for as long as it holds frames of the chunk's tail
// (or of the head chunk's next preview), and its buffer is then used again.
// No frame is moved or copied after it was read, except those of the tail
// and of previews.
class ChunkDecodeContext {
public:
    // Group buffers are taken from and given back to `spare_groups`, which a
    // worker keeps from one chunk to the next. The summary keeps the chunk's
    // last `tail_frames` frames (at least `kChunkPreviewFrames`).
    using GroupBuffers = std::vector<std::vector<CanFrame>>;
    ChunkDecodeContext(const SessionDecodeShared& shared, std::uint64_t chunk_index, Sender<LogLoadMessage> loader,
                       GroupBuffers& spare_groups, std::size_t tail_frames);

    // An empty buffer to read the next group of frames into.
    std::vector<CanFrame> group_buffer();
    // Adds the frames of the next group, in file order (`summarize_chunk`
    // for each); the context keeps the group.
    void summarize_group(std::vector<CanFrame>&& group);
    // The summary once every frame was given; the context is spent.
    ChunkSummary finish();

private:
    // One frame of `group` at `position`: rebased on the load's timeline in place.
    void summarize_chunk(std::vector<CanFrame>& group, std::size_t position);
    // Once the chunk's first frames show that most of them open a row of
    // their own, sizes the index for the rows the chunk may yet open.
    void size_index_for_many_messages();
    void send_progress(std::uint64_t n);
    // The newest frames since the chunk became head or since the last preview
    // (at most 500), up to `group[position]`.
    void send_preview(std::uint64_t n, const std::vector<CanFrame>& group, std::size_t position);

    const SessionDecodeShared& shared_;
    Sender<LogLoadMessage> loader_;
    ChunkSummary summary_;
    ErrorFrameIndex error_index_;
    SignalStatsAccumulator statistics_;
    bool statistics_wanted_ = false;
    // Frames for the next preview: those decoded while the chunk was the head chunk since the last one.
    std::size_t preview_frames_ = 0;
    // Per plotted signal, its first point of the chunk that no preview carried yet.
    std::unordered_map<SignalKey, std::size_t, SignalKeyHasher> preview_from_;
    // The next preview starts the plotted series afresh (the first chunk's first).
    bool first_preview_points_;
    // The newest groups, oldest first, holding at least the chunk's last `tail_frames_` frames.
    std::size_t tail_frames_;
    std::deque<std::vector<CanFrame>> kept_groups_;
    std::size_t kept_frames_ = 0;
    // The frames and rows once half of the sample was summarised, and whether the whole sample was.
    std::uint64_t half_sample_frames_ = 0;
    std::size_t half_sample_rows_ = 0;
    bool index_sampled_ = false;
    GroupBuffers& spare_groups_;
    std::chrono::steady_clock::time_point last_progress_;
    std::chrono::steady_clock::time_point last_preview_;
    BusFrameCounters* counters_ = nullptr;
    std::uint32_t counters_bus_ = 0;
};

}  // namespace narvo
