#pragma once

// One chunk of a log session decoded on its own: what a chunk decode worker
// gathers frame by frame (`summarize_chunk`) and hands to the in-order merge
// as a `ChunkSummary`. While its chunk is the next one the merge waits for
// (the head chunk), the worker also keeps the window informed with progress
// and previews of the newest frames.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "loading/error_frame_index.hpp"
#include "loading/messages.hpp"
#include "session/manifest.hpp"

namespace narvo {

inline constexpr std::size_t kChunkTailFrames = 16'384;
inline constexpr std::size_t kChunkPreviewFrames = 500;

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
    std::uint64_t worker_count = 1;
    std::uint64_t timeline_origin_us = 0;
    std::uint64_t total_frames = 1;  // the denominator of the progress
};

struct ChunkSummary {
    std::uint64_t chunk_index = 0;
    // Copies of the chunk's error frames, with the neighbours found inside the chunk.
    std::vector<CanFrame> error_frames;
    MessageFrameCounts message_counts;
    // The chunk's last frames (at most 16,384), oldest first.
    std::vector<CanFrame> tail_frames;
    ErrorFrameIndex::NormalFrameMap first_frame_per_bus;
    ErrorFrameIndex::NormalFrameMap last_frame_per_bus;
    SignalStatsMap signal_stats;
    std::uint64_t frames = 0;
    std::uint64_t error_frames_count = 0;
    BusCounterMap bus_counters;  // every bus number
    bool previews_sent = false;
};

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

// The working state of one chunk while it is decoded.
class ChunkDecodeContext {
public:
    ChunkDecodeContext(const SessionDecodeShared& shared, std::uint64_t chunk_index, Sender<LogLoadMessage> loader);

    // Adds one frame of the chunk, in file order (`summarize_chunk`).
    void summarize_chunk(CanFrame frame);
    // The summary once every frame was given; the context is spent.
    ChunkSummary finish();

private:
    void send_progress(std::uint64_t n);
    void send_preview(std::uint64_t n);

    const SessionDecodeShared& shared_;
    Sender<LogLoadMessage> loader_;
    ChunkSummary summary_;
    ErrorFrameIndex error_index_;
    SignalStatsAccumulator statistics_;
    bool statistics_wanted_ = false;
    std::vector<CanFrame> ring_;  // newest frames while the chunk is the head chunk
    std::vector<CanFrame> tail_;
    std::chrono::steady_clock::time_point last_progress_;
    std::chrono::steady_clock::time_point last_preview_;
    BusFrameCounters* counters_ = nullptr;
    std::uint32_t counters_bus_ = 0;
};

}  // namespace narvo
