#pragma once

// Where every frame of a log load passes, a batch at a time: frames are put
// on one timeline (the first frame at 0) and every statistic the window shows
// for a loaded log is gathered in that one pass. Each batch goes to the
// window as a snapshot, and to the cache session when the load writes one;
// once the window stops listening the sink says so and
// drops every later batch, so the reader can stop at the next batch.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "loading/error_frame_index.hpp"
#include "loading/messages.hpp"
#include "loading/summary_pacing.hpp"
#include "session/writer.hpp"

namespace narvo {

// The frames of a batch the window sees while a load writes a cache session.
inline constexpr std::size_t kSnapshotRecentFrames = 50'000;
inline constexpr std::string_view kLoadCancelledText = "Log loading was cancelled.";

struct LoaderState {
    explicit LoaderState(Sender<LogLoadMessage> to_window, const DbcDatabaseMap& databases,
                         std::span<const SignalKey> plotted = {})
        : sender(std::move(to_window)), statistics(databases), has_databases(!databases.empty()), sampler(plotted, databases) {}

    Sender<LogLoadMessage> sender;
    // Set when the window stopped listening; later batches are dropped.
    std::optional<std::string> error;
    std::optional<std::uint64_t> timeline_origin_us;
    std::uint64_t total_frames = 0;
    std::uint64_t total_error_frames = 0;
    BusCounterMap bus_counters;
    SignalStatsAccumulator statistics;
    bool has_databases = false;
    ErrorFrameIndex error_index;
    bool in_order = true;
    std::uint64_t last_timestamp_us = 0;
    // Every frame loaded, on the load's timeline: each batch as it was read,
    // joined at the end. With a cache writer only the newest batches that
    // hold `kCachedLoadTailFrames` frames are kept: the rest are on disk.
    std::vector<FrameList> batches;
    // The newest batch dropped from `batches`: the next batch is packed into its memory.
    FrameList spent_batch;
    // The cache session every batch is also written into (a single file).
    LogSessionWriter* cache_writer = nullptr;
    // The plotted signals; the first batch with points starts their series afresh.
    SignalSampler sampler;
    bool first_points = true;
    // The per-message summary of every frame, and when it last went to the window.
    LoadSummary summary;
    LoadSummaryPacing summary_pacing;
};

// The frames a load written into a cache session keeps in memory at least:
// more than the window keeps of a loaded log.
inline constexpr std::size_t kCachedLoadTailFrames = 150'000;

// Takes one batch into the state and sends its snapshot (with the reading
// percentage of the batch, when given). Returns room for another batch,
// emptied: the batch's own (or, with a cache writer, that of a batch the
// writer is done with), empty when there is none.
std::vector<CanFrame> load_frames_cancellable(LoaderState& state, std::vector<CanFrame>&& batch,
                                              std::optional<std::uint64_t> reading_percent = std::nullopt);

// The buses of a load, as the window keeps them.
std::set<std::uint32_t> seen_bus_numbers(const BusCounterMap& counters);

}  // namespace narvo
