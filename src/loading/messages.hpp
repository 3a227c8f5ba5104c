#pragma once

// What a log load is asked to do and what it reports. The window starts one
// loader per load with a `LogLoadRequest` and applies the `LogLoadMessage`s
// it receives, in order; `LoadFinished` always comes last, exactly once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "measure/frame_store.hpp"
#include "measure/message_summary.hpp"
#include "series/sampler.hpp"
#include "series/statistics.hpp"
#include "session/manifest.hpp"
#include "session/storage_settings.hpp"

namespace narvo {

using BusCounterMap = std::map<std::uint32_t, BusFrameCounters>;

struct LoadStarted {
    std::vector<std::filesystem::path> paths;
};

// After each batch: the batch's frames on the load's timeline (of a load
// written into a cache session, the newest 50,000 of it at most) and the
// running counts. The frames are shared with the loader, not copied.
struct LoadSnapshot {
    FrameList recent_frames;
    // The recent frames replace the window's frame list instead of joining
    // it (the last snapshot of a session decoded in parallel).
    bool replace_frames = false;
    std::uint64_t first_timestamp_us = 0;
    std::uint64_t last_timestamp_us = 0;
    BusCounterMap bus_counters;
    std::uint64_t total_frames = 0;
    std::uint64_t error_frames = 0;
    // The points the batch gave the plotted signals (every frame of the batch,
    // also those not among the recent frames); `first_points` starts the
    // plotted series afresh.
    SampledSeriesMap points;
    bool first_points = false;
    // Of a load that reads files one after another: its percentage for the
    // first position the reader reported once the batch's frames were read.
    std::optional<std::uint64_t> reading_percent;
};

// While a session decodes in parallel: the newest frames (at most 500) of
// the chunk the merge waits for, and how many frames are decoded up to them.
struct LoadChunkPreview {
    std::vector<CanFrame> recent_frames;
    std::uint64_t first_timestamp_us = 0;
    std::uint64_t last_timestamp_us = 0;
    std::uint64_t frames_loaded = 0;
    // The points the plotted signals gained since the previous preview,
    // reduced to about 200 a signal, with the value range of the chunk's
    // points so far; `first_points` starts the plotted series afresh (the
    // first preview of the first chunk). The chunk's own points replace them
    // when it is merged.
    SampledSeriesMap points;
    bool first_points = false;
};

// The per-message summary of every frame loaded so far (sent at most once a second).
inline constexpr auto kLoadSummaryInterval = std::chrono::seconds(1);
struct LoadSummary {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    std::uint64_t total_frames = 0;
};

// A percentage: done of total (total is 100).
struct LoadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 100;
};

// A sentence for the console about a file that loaded with losses
// ("{file}: Skipped 3 ...").
struct LoadWarning {
    std::string text;
};

// Time spans of a session whose chunk files are gone, in microseconds on the
// load's timeline.
struct LoadMissingRanges {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

struct LoadFinished {
    // The loaded frames on one timeline, in time order, or why the load failed.
    // The loader's batches are the list's blocks: the window takes the list
    // over as it is, no frame is copied. For a session decoded in parallel:
    // its last frames (at most 16,384); the rest stay in its chunk files.
    std::expected<FrameList, std::string> result;
    // The session folder whose frames stay on disk: the decoded session, or
    // the cache session a single file was written into.
    std::optional<std::filesystem::path> session_folder;
    // The session folder is a cache session this load created.
    bool cache_session = false;
    // The index of the decoded chunk files (the manifest's entries of the
    // files present, in order, the timeline origin kept), when it accounts
    // for every decoded frame: the window pages through the session with it.
    std::optional<LogSessionManifest> session_manifest;
    std::vector<std::filesystem::path> paths;
    // Error frames with their inferred neighbours, in time order.
    std::vector<CanFrame> error_frames;
    std::set<std::uint32_t> seen_buses;
    BusCounterMap bus_counters;
    // Every (bus, id) the load met, with its count of normal frames (0: error frames only).
    MessageFrameCounts message_frame_counts;
    // The same messages, whatever their counts.
    BusMessageSet seen_messages;
    // The per-message summary of every loaded frame, when the loader kept one.
    std::optional<LoadSummary> summary;
    SignalStatsMap signal_stats;
    std::uint64_t total_frames = 0;
    std::uint64_t total_error_frames = 0;
};

using LogLoadMessage = std::variant<LoadStarted, LoadSnapshot, LoadChunkPreview, LoadSummary, LoadProgress, LoadWarning,
                                    LoadMissingRanges, LoadFinished>;

// How many messages the loader may run ahead of the window.
inline constexpr std::size_t kLogLoadChannelCapacity = 16;

struct LogLoadRequest {
    Sender<LogLoadMessage> sender;
    std::vector<std::filesystem::path> paths;
    // Bus number to database; signal statistics are gathered when not empty.
    DbcDatabaseMap databases;
    // The signals the graphs plot: a sequential load streams their points.
    std::vector<SignalKey> plotted;
    // Set: a single path that is not a readable session folder is written,
    // while it loads, into a new cache session under these settings'
    // sessions root, so its frames stay on disk like a recorded session's.
    std::optional<LogStorageSettings> cache_settings;
};

}  // namespace narvo
