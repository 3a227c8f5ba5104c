#pragma once

// The window's side of disk graph range loads, without the window: which
// plotted signals the series store does not cover over the whole session,
// whether a load must start for them, and how the loader's batches merge into
// their series (a live tail kept, value ranges from the signal statistics
// where known, covered spans set by the final batch).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "loading/graph_range_loader.hpp"
#include "series/statistics.hpp"
#include "series/store.hpp"
#include "session/manifest.hpp"

namespace narvo {

using MicrosecondRange = std::pair<std::uint64_t, std::uint64_t>;

// Range loads of the window: the last finished one and the running one.
struct DiskGraphLoadState {
    bool finished = false;
    MicrosecondRange loaded_range{};
    BusMessageSet loaded_messages;
    SignalKeySet loaded_signals;
    bool pending = false;
    MicrosecondRange pending_range{};
    BusMessageSet pending_messages;
    SignalKeySet pending_signals;
    std::optional<Receiver<GraphRangeMessage>> receiver;  // the newest load's only
    // Set while a load given live frames runs: stored points from this time
    // (µs) on are the live tail, kept behind every merged batch.
    std::optional<std::uint64_t> live_cut_us;
    // The last load that failed: the same load is not tried again (a broken
    // chunk would fail it every frame), a different range or set is.
    std::optional<MicrosecondRange> failed_range;
    BusMessageSet failed_messages;
    SignalKeySet failed_signals;
};

// A load the plotted signals need.
struct GraphRangeWants {
    std::vector<SignalKey> signals;  // plotted, known to the DBCs, not covered
    BusMessageSet messages;
    MicrosecondRange range_us{};  // the session span with its margin
};

// The session's span in seconds from its timeline origin: [0, last chunk end
// − origin]; none without chunks.
std::optional<std::pair<double, double>> session_span_seconds(const LogSessionManifest& manifest);

// The signals of `plotted` that `known` (the DBCs' signals) holds and whose
// series has no covered span over the whole session; none when nothing
// is missing or the session spans no time. The range adds a margin of 15 %
// of the span, at least 1 s, on both sides (not below 0).
std::optional<GraphRangeWants> wanted_graph_range(const LogSessionManifest& manifest, std::span<const SignalKey> plotted,
                                                  const SignalSampler& known, const SeriesStore& store);

// Whether a new load must start: not when the running one, the last finished
// one or the last failed one covers the range with equal message and signal sets.
bool graph_range_load_needed(const std::optional<DiskGraphLoadState>& state, const GraphRangeWants& wants);

// (max(first − pad, 0), last + pad) with pad = 3 % of the span, at least
// 1 ms; none for no points.
std::optional<std::pair<double, double>> padded_series_span(const GraphPoints& points);

struct GraphRangeMergeContext {
    const SignalStatsMap* statistics = nullptr;  // value ranges over the whole log, where known
    std::optional<std::uint64_t> live_cut_us;
    std::uint64_t frame_count = 0;  // the frame list's length
};

// Merges one batch into the store: the first batch of a load replaces a
// signal's points, later ones replace them from their first time on.
void merge_graph_range_batch(SeriesStore& store, GraphRangeBatch batch, const GraphRangeMergeContext& context);

// Takes every message waiting on the running load's channel and applies it;
// a closed channel counts as the failure "Disk graph loader thread
// disconnected". Returns the console texts of failures ("Failed to load graph
// time range: {}") and whether anything arrived.
struct GraphRangeIntake {
    std::vector<std::string> errors;
    bool received = false;
    bool finished = false;  // a load's final batch was merged
};
GraphRangeIntake take_graph_range_messages(std::optional<DiskGraphLoadState>& state, SeriesStore& store,
                                           const SignalStatsMap* statistics, std::uint64_t frame_count);

}  // namespace narvo
