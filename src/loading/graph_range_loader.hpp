#pragma once

// Disk graph range loads: the points of plotted DBC signals over a time range
// of a recorded session, decoded straight from its chunk files on several
// worker threads. A coordinator hands the chunks to the workers, takes their
// results back strictly in chunk order and streams one batch per chunk to the
// window, then (during a measurement) the live frames that may not be on disk
// yet, then a final batch. Decoding goes through the one signal codec and the
// one multiplexing rule (`SignalIndex` of the live series growth).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"
#include "measure/frame_list.hpp"
#include "measure/live_series.hpp"
#include "session/manifest.hpp"

namespace narvo {

using BusMessage = std::pair<std::uint32_t, std::uint32_t>;  // (bus, message id)
using BusMessageSet = std::unordered_set<BusMessage, BusMessageHasher>;

// The points one batch brings for one signal, and the range of their finite values.
struct RangeSeries {
    GraphPoints points;
    std::optional<std::pair<double, double>> value_range;
};
using RangeSeriesMap = std::unordered_map<SignalKey, RangeSeries, SignalKeyHasher>;

// One batch for the window. Partial batches carry one chunk (or the live
// frames); the final one ends the load. Spans are microseconds from the
// session's timeline origin.
struct GraphRangeBatch {
    std::pair<std::uint64_t, std::uint64_t> span_us;
    RangeSeriesMap series;
    BusMessageSet messages;
    SignalKeySet signals;
    bool start_afresh = false;
    bool final = false;
};
struct GraphRangeFailure {
    std::string text;
};
using GraphRangeMessage = std::variant<GraphRangeBatch, GraphRangeFailure>;

struct GraphRangeRequest {
    Sender<GraphRangeMessage> sender;
    std::filesystem::path session_folder;
    std::uint32_t manifest_version = 2;
    std::vector<LogChunkMetadata> chunks;
    std::uint64_t origin_us = 0;
    std::uint64_t start_us = 0;  // from the origin
    std::uint64_t end_us = 0;
    SignalIndex index;  // the wanted signals that the DBCs know
    BusMessageSet messages;
    SignalKeySet signals;
    std::size_t worker_count = 3;
    // During a measurement: the live frames (timestamps compared and plotted as they are).
    std::optional<FrameList> live_frames;
};

// Decode workers of a load: hardware threads minus one, 2..8; 3 when unknown.
std::size_t graph_range_worker_count();

// A series map with an empty entry for every signal of the index.
RangeSeriesMap empty_range_series(const SignalIndex& index);

// Adds the points of one frame at `seconds` to `series`: every indexed
// signal of its (bus, id) that the multiplexing rule selects; an infinite
// value adds nothing, a NaN adds a point without touching the value range.
void decode_range_frame(const CanFrame& frame, double seconds, const SignalIndex& index, RangeSeriesMap& series);

// Coordinator thread body: every outcome is a message on the request's channel.
void run_disk_graph_loader(GraphRangeRequest request);

}  // namespace narvo
