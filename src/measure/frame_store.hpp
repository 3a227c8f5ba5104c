#pragma once

// The in-memory frame store: the frames the window shows (the tail of a live
// measurement, or a loaded log) and the counts that describe every frame
// taken in since the last clear, also those trimmed away.
//
// Use:
// - Readers (the Log Monitor, the exporter, workers) copy `frame_list`: the
//   copy is a cheap snapshot that never changes under them.
// - Live ingest appends through `append_counted` and trims with
//   `trim_live_frame_list`; loaded logs are bounded by `trim_ram_frames`.
//   Both trims return how many frames left the front; live ingest adds them
//   to `trimmed_total`, against which views lower the positions they keep.
// - New frames are always at the end: a view that filters keeps the length it
//   has filtered and filters only the frames past it (lowered by trims),
//   never the whole list again.
// - No view replaces `frame_list` to show other frames: a view that pages
//   through a recorded session holds its stretch itself.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "can/bus_message.hpp"
#include "can/bus_message_set.hpp"
#include "can/message_counts.hpp"
#include "measure/frame_list.hpp"
#include "series/source_id.hpp"
#include "session/storage_settings.hpp"

namespace narvo {

inline constexpr std::uint64_t kMinimumFrameLimit = 1'000;
inline constexpr std::uint64_t kLoadedFrameLimitCap = 100'000;
inline constexpr std::size_t kLiveTrimStep = 10'000;

struct BusFrameCounters {
    std::uint64_t frames = 0;
    std::uint64_t error_frames = 0;
    // Normal frames received from the bus (neither error frames nor frames
    // this program sent): those a simulator on the bus replays.
    std::uint64_t received_frames = 0;

    friend bool operator==(const BusFrameCounters&, const BusFrameCounters&) = default;
};

using BusMessageKey = std::pair<std::uint32_t, std::uint32_t>;  // (bus, id)
// Frames of each (bus, id), error frames not counted.
using MessageFrameCounts = MessageCounts;

struct FrameStore {
    FrameList frame_list;
    FrameList error_frame_list;
    std::uint64_t total_frames = 0;
    std::uint64_t total_error_frames = 0;
    std::unordered_set<std::uint32_t> seen_buses;
    BusMessageSet seen_messages;
    std::map<std::uint32_t, BusFrameCounters> bus_frame_counters;
    MessageFrameCounts message_frame_counts;
    // Frames the session behind the list holds in its chunk files, when a session is held.
    std::optional<std::uint64_t> session_frame_count;
    // Frames trimmed from the front of `frame_list` since it was started, and
    // a number that changes whenever `frame_list` is replaced as a whole: a
    // view that keeps positions lowers them by the growth of the first and
    // starts again when the second changes.
    std::uint64_t trimmed_total = 0;
    std::uint64_t generation = 0;

    // Empties the lists and every count (snapshots keep their frames).
    void clear();
};

// Counts each frame (bus, bus counters, message) and appends copies to `target`.
void append_counted(FrameStore& store, FrameList& target, std::span<const CanFrame> batch);

// Bound of loaded logs: limit = `ram_frame_limit` clamped to 1,000..100,000;
// once the list exceeds 1.5 × limit it is cut to the limit, or further to the
// retention window. Returns the frames removed from the front.
std::size_t trim_ram_frames(FrameList& frames, std::uint64_t ram_frame_limit, std::uint32_t ram_retention_minutes);
// Bound during live ingest: limit = max(`ram_frame_limit`, 1,000), no upper
// clamp; cut once the list exceeds the limit by 10,000 or at least 10,000
// frames are due. Returns the frames removed from the front.
std::size_t trim_live_frame_list(FrameList& frames, const LogStorageSettings& settings);

}  // namespace narvo
