#pragma once

// Disk graph range loads: the points of plotted DBC signals over a time range
// of a recorded session, decoded straight from its chunk files on several
// worker threads. A coordinator hands the chunks to the workers, takes their
// results back strictly in chunk order and streams one batch per chunk to the
// window, then (during a measurement) the live frames that may not be on disk
// yet, then a final batch. The frames become points through the signal
// sampler (series/sampler.hpp), as everywhere else.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "can/bus_message.hpp"
#include "can/bus_message_set.hpp"
#include "can/frame.hpp"
#include "measure/frame_list.hpp"
#include "series/sampler.hpp"
#include "session/manifest.hpp"

namespace narvo {

// One batch for the window. Partial batches carry one chunk (or the live
// frames); the final one ends the load. Spans are microseconds from the
// session's timeline origin.
struct GraphRangeBatch {
    std::pair<std::uint64_t, std::uint64_t> span_us;
    SampledSeriesMap series;  // the points one batch brings for each signal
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
    SignalSampler sampler;  // the wanted signals that the DBCs know
    BusMessageSet messages;
    SignalKeySet signals;
    std::size_t worker_count = 3;
    // During a measurement: the live frames (timestamps compared and plotted as they are).
    std::optional<FrameList> live_frames;
};

// Decode workers of a load: hardware threads minus one, 2..8; 3 when unknown.
std::size_t graph_range_worker_count();

// Coordinator thread body: every outcome is a message on the request's channel.
void run_disk_graph_loader(GraphRangeRequest request);

}  // namespace narvo
