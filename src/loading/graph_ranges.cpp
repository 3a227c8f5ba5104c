/*
 * Decides when plotted signals need points from disk and folds the loader's batches into the
 * series store. The wanted signals and range are worked out from the session and the store, then
 * compared with the running, the finished and the failed load. While a load runs, its waiting
 * messages are drained and each batch is merged at once. The final batch marks the series as
 * covered, so they are no longer wanted, and a failure is remembered so that the same load is not
 * started again.
 */
#include "loading/graph_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace narvo {

namespace {

constexpr double kRangeMarginShare = 0.15;
constexpr double kRangeMarginSeconds = 1.0;
constexpr double kFitPadShare = 0.03;
constexpr double kFitPadSeconds = 0.001;

// Written as a negated comparison because every comparison with NaN is false, which sends NaN to 0
// as well.
std::uint64_t microseconds_of(double seconds) {
    if (!(seconds > 0.0)) return 0;  // negative and NaN
    const double us = seconds * 1'000'000.0;
    // The literal is 2^64, the first double too large for the type. Casting it or anything above
    // is undefined, so such values become the maximum.
    if (us >= 18'446'744'073'709'551'616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(us);
}

std::pair<double, double> range_seconds(MicrosecondRange range) {
    return {static_cast<double>(range.first) / 1'000'000.0, static_cast<double>(range.second) / 1'000'000.0};
}

bool contains(MicrosecondRange outer, MicrosecondRange inner) { return outer.first <= inner.first && outer.second >= inner.second; }

// The size check makes up for testing one direction only, and it needs keys without repeats: [A,
// A] would pass as equal to {A, B}.
bool signal_set_equals(const SignalKeySet& set, std::span<const SignalKey> keys) {
    if (set.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](const SignalKey& key) { return set.contains(key); });
}

// The union of two ranges; a NaN bound gives way to the other side's.
std::pair<double, double> union_of(std::pair<double, double> a, std::pair<double, double> b) {
    const double lo = std::isnan(a.first) ? b.first : std::isnan(b.first) ? a.first : std::min(a.first, b.first);
    const double hi = std::isnan(a.second) ? b.second : std::isnan(b.second) ? a.second : std::max(a.second, b.second);
    return {lo, hi};
}

// Resets what belongs to a running load and leaves the finished and failed records alone. Whatever
// is still needed from the pending sets or the live cut has to be used or copied before this call.
void end_load(DiskGraphLoadState& state) {
    state.receiver.reset();
    state.pending = false;
    state.pending_messages.clear();
    state.pending_signals.clear();
    state.live_cut_us.reset();
}

}  // namespace

std::optional<std::pair<double, double>> session_span_seconds(const LogSessionManifest& manifest) {
    if (manifest.chunks.empty()) return std::nullopt;
    // Without a stored origin the first chunk's start serves as zero. The end comes from the last
    // chunk, so the chunks are expected in time order.
    const std::uint64_t origin = manifest.timeline_origin_us.value_or(manifest.chunks.front().start_timestamp_us);
    const std::uint64_t end = manifest.chunks.back().end_timestamp_us;
    // An end at or before the origin gives a span of no length, for which no load is wanted.
    return std::pair{0.0, static_cast<double>(end > origin ? end - origin : 0) / 1'000'000.0};
}

std::optional<GraphRangeWants> wanted_graph_range(const LogSessionManifest& manifest, std::span<const SignalKey> plotted,
                                                  const SignalSampler& known, const SeriesStore& store) {
    const auto span = session_span_seconds(manifest);
    if (!span || !(span->first < span->second)) return std::nullopt;
    const double lo = span->first;
    const double hi = span->second;
    GraphRangeWants wants;
    for (const SignalKey& key : plotted) {
        // A signal the DBCs do not know cannot be decoded, so asking for it would bring nothing.
        if (known.find(key) == nullptr) continue;
        // Keeps the list free of repeats, which the comparison by size in signal_set_equals relies
        // on.
        if (std::find(wants.signals.begin(), wants.signals.end(), key) != wants.signals.end()) continue;
        const GraphSeries* series = store.find(key);
        // One single span has to reach over the whole session; two spans that meet in the middle
        // do not count. The margin is not part of this test.
        const bool covered = series != nullptr &&
                             std::any_of(series->covered_spans.begin(), series->covered_spans.end(),
                                         [&](const auto& s) { return s.first <= lo && s.second >= hi; });
        if (covered) continue;
        wants.signals.push_back(key);
        wants.messages.insert({static_cast<std::uint32_t>(key.bus), key.message_id});
    }
    if (wants.signals.empty()) return std::nullopt;
    // A session of 100 s gets 15 s and is asked for as 0 s to 115 s; one of 4 s gets the least
    // margin of 1 s and is asked for as 0 s to 5 s.
    const double margin = std::max((hi - lo) * kRangeMarginShare, kRangeMarginSeconds);
    wants.range_us = {microseconds_of(std::max(lo - margin, 0.0)), microseconds_of(hi + margin)};
    return wants;
}

// The range may be wider than wanted, but the sets must match exactly: a running load for signals
// A and B does not stand in for one that wants A alone.
bool graph_range_load_needed(const std::optional<DiskGraphLoadState>& state, const GraphRangeWants& wants) {
    if (!state) return true;
    if (state->pending && state->receiver && contains(state->pending_range, wants.range_us) &&
        state->pending_messages == wants.messages && signal_set_equals(state->pending_signals, wants.signals)) {
        return false;
    }
    if (state->finished && contains(state->loaded_range, wants.range_us) && state->loaded_messages == wants.messages &&
        signal_set_equals(state->loaded_signals, wants.signals)) {
        return false;
    }
    // Without this test a chunk that cannot be read would start a new load each time the wants are
    // checked.
    if (state->failed_range && contains(*state->failed_range, wants.range_us) && state->failed_messages == wants.messages &&
        signal_set_equals(state->failed_signals, wants.signals)) {
        return false;
    }
    return true;
}

// Reads only the first and last point, so the points must be in time order. Points from 10 s to
// 110 s give 7 s to 113 s, and a single point at 5 s gives 4.999 s to 5.001 s.
std::optional<std::pair<double, double>> padded_series_span(const GraphPoints& points) {
    if (points.empty()) return std::nullopt;
    const double first = points.front().first;
    const double last = points.back().first;
    const double pad = std::max((last - first) * kFitPadShare, kFitPadSeconds);
    return std::pair{std::max(first - pad, 0.0), last + pad};
}

// For a series already in the store the order of steps matters: the live tail is copied out, the
// loaded points go in, and the tail is put back behind them. Only then are the ranges worked out
// again.
void merge_graph_range_batch(SeriesStore& store, GraphRangeBatch batch, const GraphRangeMergeContext& context) {
    const auto range_s = range_seconds(batch.span_us);
    for (auto& [key, loaded] : batch.series) {
        std::optional<std::pair<double, double>> offered = loaded.value_range;
        // Statistics win over the batch's own value range, since a batch may carry just one chunk
        // while they cover the whole log.
        if (context.statistics) {
            const auto stats = context.statistics->find(SignalStatsKey{key.bus, key.message_id, key.signal_name});
            if (stats != context.statistics->end()) offered = std::pair{stats->second.min, stats->second.max};
        }
        auto points = std::make_shared<GraphPoints>(std::move(loaded.points));
        GraphSeries* found = store.find(key);
        // A new series has neither a live tail nor older values to respect, so the batch's points
        // and range are taken as they are.
        if (found == nullptr) {
            GraphSeries& entry = store[key];
            entry.points = std::move(points);
            entry.x_fit_range = padded_series_span(*entry.points);
            entry.value_range = offered;
            if (batch.final) entry.covered_spans = {range_s};
            entry.recorded_frame_count = context.frame_count;
            entry.generation = 1;
            continue;
        }
        GraphSeries& entry = *found;
        GraphPoints tail;
        if (context.live_cut_us) {
            const double cut = static_cast<double>(*context.live_cut_us) / 1'000'000.0;
            // A binary search, which needs the points sorted by time. With a cut at 12 s, points
            // at 10, 11, 12 and 13 s leave 12 and 13 as the tail.
            const auto from = std::partition_point(entry.points->begin(), entry.points->end(),
                                                   [&](const GraphPoint& p) { return p.first < cut; });
            tail.assign(from, entry.points->end());
        }
        if (batch.start_afresh) {
            entry.points = std::move(points);
        } else {
            merge_series_tail(entry.points, std::move(points));
        }
        if (!tail.empty()) append_series_points(entry.points, std::move(tail));
        entry.summary.reset();
        entry.preview_points = 0;  // the loaded range holds none
        ++entry.generation;
        // Taken after the tail is back, so the fit range spans loaded and live points alike.
        entry.x_fit_range = padded_series_span(*entry.points);
        // The old range is widened while older points remain, either as a live tail or from
        // earlier batches: 0 to 5 and an offered 3 to 9 give 0 to 9. A first batch without a live
        // cut replaces the range instead.
        if (entry.value_range && (context.live_cut_us || !batch.start_afresh)) {
            if (offered) entry.value_range = union_of(*entry.value_range, *offered);
        } else {
            entry.value_range = offered;
        }
        if (batch.final) entry.covered_spans = {range_s};
        entry.recorded_frame_count = context.frame_count;
    }
    if (!batch.final) return;
    // The final batch can arrive with no series at all, so coverage is set from the list of
    // requested signals. A stored signal without a point in the range thus counts as covered too
    // and is not wanted again.
    for (const SignalKey& key : batch.signals) {
        if (GraphSeries* found = store.find(key)) found->covered_spans = {range_s};
    }
}

GraphRangeIntake take_graph_range_messages(std::optional<DiskGraphLoadState>& state, SeriesStore& store,
                                           const SignalStatsMap* statistics, std::uint64_t frame_count) {
    GraphRangeIntake intake;
    if (!state || !state->receiver) return intake;
    std::vector<GraphRangeMessage> messages;
    RecvStatus status = RecvStatus::Empty;
    state->receiver->try_recv_all(messages, &status);
    // Placed behind the messages already received, so a final batch or a real failure among them
    // is handled first. Both leave the loop, which is why the channel closing after a complete
    // load is not reported as an error.
    if (status == RecvStatus::Disconnected) messages.emplace_back(GraphRangeFailure{"Disk graph loader thread disconnected"});
    for (GraphRangeMessage& message : messages) {
        intake.received = true;
        if (auto* failure = std::get_if<GraphRangeFailure>(&message)) {
            intake.errors.push_back(fmt::format("Failed to load graph time range: {}", failure->text));
            // Copied before end_load clears the pending sets.
            if (state->pending) {
                state->failed_range = state->pending_range;
                state->failed_messages = state->pending_messages;
                state->failed_signals = state->pending_signals;
            }
            end_load(*state);
            break;
        }
        auto& batch = std::get<GraphRangeBatch>(message);
        const bool final = batch.final;
        const MicrosecondRange range = batch.span_us;
        // Copied out because the merge below takes the batch over.
        BusMessageSet messages_loaded = batch.messages;
        SignalKeySet signals_loaded = batch.signals;
        merge_graph_range_batch(store, std::move(batch), GraphRangeMergeContext{statistics, state->live_cut_us, frame_count});
        if (!final) continue;
        // Has to follow the merge, which still needs the live cut to keep the tail.
        end_load(*state);
        intake.finished = true;
        state->finished = true;
        state->loaded_range = range;
        state->loaded_messages.insert(messages_loaded.begin(), messages_loaded.end());
        state->loaded_signals.insert(signals_loaded.begin(), signals_loaded.end());
        break;
    }
    return intake;
}

}  // namespace narvo
