// The window's bookkeeping of disk graph range loads, headless: which signals
// a load must fetch, when a running or finished load already covers them, and
// how batches merge into the series store.

#include "loading/graph_ranges.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "dbc/database.hpp"

namespace narvo {
namespace {

// One message with two signals, so the tests can have one signal loaded or covered while the other
// of the same message is not.
constexpr const char* kGraphRangesDbc =
    "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
    "BO_ 256 Engine: 8 ECU\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" ECU\n SG_ B : 8|8@1+ (1,0) [0|0] \"\" ECU\n";

const SignalKey kA{1, 256, "A"};
const SignalKey kB{1, 256, "B"};
// The DBC text above has no message 300.
const SignalKey kUnknown{1, 300, "Nope"};

DbcDatabaseMap databases() {
    auto parsed = parse_dbc_text(kGraphRangesDbc);
    EXPECT_TRUE(parsed.has_value());
    return {{1, std::make_shared<const DbcDatabase>(std::move(*parsed), "t.dbc", kGraphRangesDbc)}};
}

// A manifest in memory with one chunk and the origin 0; no session folder stands behind it. The
// frame count is set so that the chunk does not look empty.
LogSessionManifest manifest_spanning(std::uint64_t start_us, std::uint64_t end_us) {
    LogSessionManifest manifest;
    manifest.timeline_origin_us = 0;
    LogChunkMetadata chunk;
    chunk.start_timestamp_us = start_us;
    chunk.end_timestamp_us = end_us;
    chunk.frame_count = 10;
    manifest.chunks.push_back(chunk);
    return manifest;
}

// Builds a batch as the loader would send it. The requested signals are taken from the keys of the
// series, so a final batch without series must have its signals set by the caller, as the last
// test does.
GraphRangeBatch batch(std::vector<std::pair<SignalKey, GraphPoints>> series, bool afresh, bool final,
                      std::pair<std::uint64_t, std::uint64_t> span = {0, 10'000'000}) {
    GraphRangeBatch out;
    out.span_us = span;
    out.start_afresh = afresh;
    out.final = final;
    for (auto& [key, points] : series) {
        SampledSeries s;
        for (const auto& p : points) {
            // Only finite values count, as in the loader, and the first one opens the range: 5.0
            // and then 3.0 give {5, 5} and then {3, 5}. Without a finite value the range stays
            // unset.
            if (std::isfinite(p.second)) s.value_range = s.value_range ? std::pair{std::min(s.value_range->first, p.second), std::max(s.value_range->second, p.second)} : std::pair{p.second, p.second};
        }
        // Only now may the points move away, as the loop above still reads them.
        s.points = std::move(points);
        out.signals.insert(key);
        out.series.emplace(key, std::move(s));
    }
    return out;
}

TEST(GraphRangeWants, TheWholeSessionWithItsMarginForSignalsTheDbcKnows) {
    const SignalSampler known(std::vector{kA, kB, kUnknown}, databases());
    SeriesStore cache;
    // Covered spans are in seconds, wanted ranges in microseconds. 0 to 5 s also contains the
    // wanted range with its margin, which ends at 3 s.
    cache[kB].covered_spans = {{0.0, 5.0}};  // covers the whole 2 s session
    const auto wants = wanted_graph_range(manifest_spanning(0, 2'000'000), std::vector{kA, kB, kUnknown}, known, cache);
    ASSERT_TRUE(wants.has_value());
    EXPECT_EQ(wants->signals, std::vector{kA}) << "B is covered, the DBC does not know Nope";
    EXPECT_EQ(wants->range_us, (MicrosecondRange{0, 3'000'000})) << "a 2 s span gets the 1 s margin";

    // A 100 s session: 15 s of margin.
    const auto long_wants = wanted_graph_range(manifest_spanning(0, 100'000'000), std::vector{kA}, known, {});
    ASSERT_TRUE(long_wants.has_value());
    // 15 s is 15 % of the span. The same share of 2 s would be only 0.3 s, less than the 1 s the
    // short session got.
    EXPECT_EQ(long_wants->range_us, (MicrosecondRange{0, 115'000'000}));

    // A session spanning no time (all at its origin, the first chunk's start) asks for nothing.
    LogSessionManifest instant = manifest_spanning(7, 7);
    // With the origin left at 0, the chunk would end 7 µs after it and the span would not be zero.
    instant.timeline_origin_us.reset();
    EXPECT_FALSE(wanted_graph_range(instant, std::vector{kA}, known, {}).has_value());
}

TEST(GraphRangeWants, RunningOrFinishedLoadsStopANewOneOnlyForEqualSets) {
    GraphRangeWants wants;
    wants.signals = {kA};
    wants.messages = {{1, 256}};
    wants.range_us = {0, 3'000'000};
    // Without any earlier load, nothing can stop this one.
    EXPECT_TRUE(graph_range_load_needed(std::nullopt, wants));

    std::optional<DiskGraphLoadState> finished(std::in_place);
    finished->finished = true;
    // Reaches beyond the wanted 3 s, so in the first check the sets of signals are all that
    // differs.
    finished->loaded_range = {0, 5'000'000};
    finished->loaded_messages = {{1, 256}};
    finished->loaded_signals = {kA, kB};
    EXPECT_TRUE(graph_range_load_needed(finished, wants)) << "{A, B} loaded does not stop a load of {A}";
    finished->loaded_signals = {kA};
    EXPECT_FALSE(graph_range_load_needed(finished, wants));
    // The signals are equal now, but 2 s ends before the wanted 3 s.
    finished->loaded_range = {0, 2'000'000};
    EXPECT_TRUE(graph_range_load_needed(finished, wants)) << "the loaded range is too short";
}

TEST(GraphRangeMerge, TheFirstBatchReplacesAndLaterOnesMergeFromTheirFirstTime) {
    SeriesStore cache;
    // The value 9.0 marks the old content: none of it may be left after the first batch.
    cache[kA].points = std::make_shared<GraphPoints>(GraphPoints{{0.5, 9.0}, {7.0, 9.0}});
    cache[kA].value_range = std::pair{9.0, 9.0};
    // The last argument brings no statistics, no live cut and a recorded frame count of 42.
    merge_graph_range_batch(cache, batch({{kA, {{1.0, 1.0}, {2.0, 2.0}}}}, true, false), {nullptr, std::nullopt, 42});
    EXPECT_EQ(*cache[kA].points, (GraphPoints{{1.0, 1.0}, {2.0, 2.0}}));
    EXPECT_EQ(cache[kA].value_range, (std::pair{1.0, 2.0})) << "a fresh load discards the old range";
    EXPECT_EQ(cache[kA].recorded_frame_count, 42u);
    // This batch starts at 1.5 s, so the stored points from there on give way: 2.0 s goes, 1.0 s
    // stays, and the two new points follow it.
    merge_graph_range_batch(cache, batch({{kA, {{1.5, 5.0}, {3.0, 3.0}}}}, false, false), {nullptr, std::nullopt, 42});
    EXPECT_EQ(*cache[kA].points, (GraphPoints{{1.0, 1.0}, {1.5, 5.0}, {3.0, 3.0}}));
    // Without start_afresh the ranges join: {1, 2} and {3, 5} give {1, 5}.
    EXPECT_EQ(cache[kA].value_range, (std::pair{1.0, 5.0}));
    EXPECT_TRUE(cache[kA].covered_spans.empty()) << "only the final batch sets the covered span";
}

TEST(GraphRangeMerge, TheFinalBatchSetsTheCoveredSpanOfEveryRequestedSignal) {
    SeriesStore cache;
    // Two older spans with a gap, to show that the final batch of a fresh load replaces them and
    // does not add to them.
    cache[kB].covered_spans = {{0.0, 1.0}, {4.0, 5.0}};
    // A range that overlapped no chunk: empty lists, start afresh.
    merge_graph_range_batch(cache, batch({{kA, {}}, {kB, {}}}, true, true, {0, 3'000'000}), {nullptr, std::nullopt, 0});
    EXPECT_EQ(cache[kB].covered_spans, (std::vector<std::pair<double, double>>{{0.0, 3.0}}));
    EXPECT_TRUE(cache[kB].points->empty());
    // kA had no entry before. Its empty list in the batch is enough to create one.
    EXPECT_EQ(cache[kA].covered_spans, (std::vector<std::pair<double, double>>{{0.0, 3.0}}));
    // Without points there is no time range to fit the axis to.
    EXPECT_FALSE(cache[kA].x_fit_range.has_value());
}

TEST(GraphRangeMerge, LivePointsAfterTheCutFollowTheLoadedOnes) {
    SeriesStore cache;
    cache[kA].points = std::make_shared<GraphPoints>(GraphPoints{{1.0, 1.0}, {9.0, 90.0}, {10.0, 100.0}});
    cache[kA].value_range = std::pair{1.0, 100.0};
    // The cut at 9,000,000 µs is 9.0 s. Stored points from there on count as live and stay, even
    // though the batch starts afresh; the older one at 1.0 s is replaced.
    merge_graph_range_batch(cache, batch({{kA, {{1.0, 2.0}, {8.0, 3.0}}}}, true, false), {nullptr, 9'000'000, 0});
    EXPECT_EQ(*cache[kA].points, (GraphPoints{{1.0, 2.0}, {8.0, 3.0}, {9.0, 90.0}, {10.0, 100.0}}));
    // The batch alone spans 2 to 3. Dropping the old range here, as a fresh load without live
    // points does, would leave the kept 90 and 100 outside.
    EXPECT_EQ(cache[kA].value_range, (std::pair{1.0, 100.0})) << "with live points kept, the ranges join";
}

TEST(GraphRangeMerge, StatisticsGiveTheRangeAndOnePointGetsAMillisecondOfPadding) {
    SignalStatsMap stats;
    stats[SignalStatsKey{1, 256, "A"}] = SignalRange{-5.0, 5.0, 0.0};
    SeriesStore cache;
    merge_graph_range_batch(cache, batch({{kA, {{10.0, 1.0}}}}, true, false), {&stats, std::nullopt, 0});
    // The point alone would give {1, 1}; the statistics take precedence.
    EXPECT_EQ(cache[kA].value_range, (std::pair{-5.0, 5.0}));
    ASSERT_TRUE(cache[kA].x_fit_range.has_value());
    // A single point has no width, so 0.001 s goes on each side of 10.0. The tolerance allows for
    // rounding, as 9.999 has no exact double.
    EXPECT_NEAR(cache[kA].x_fit_range->first, 9.999, 1e-12);
    EXPECT_NEAR(cache[kA].x_fit_range->second, 10.001, 1e-12);
    EXPECT_EQ(cache[kA].generation, 1u);
}

TEST(GraphRangeIntake, AClosedChannelEndsTheLoadAndKeepsWhatArrived) {
    // Sets up the state of a running load by hand: a receiver and the pending range, messages and
    // signals.
    std::optional<DiskGraphLoadState> state(std::in_place);
    auto [sender, receiver] = unbounded_channel<GraphRangeMessage>();
    state->receiver = std::move(receiver);
    state->pending = true;
    state->pending_range = {0, 3'000'000};
    state->pending_messages = {{1, 256}};
    state->pending_signals = {kA};
    (void)sender.send(batch({{kA, {{1.0, 1.0}}}}, true, false));
    // Assigning an empty sender drops the only one and closes the channel, while the batch already
    // sent stays queued.
    sender = Sender<GraphRangeMessage>();
    SeriesStore cache;
    auto intake = take_graph_range_messages(state, cache, nullptr, 0);
    EXPECT_TRUE(intake.received);
    EXPECT_TRUE(intake.errors.empty());
    // The first call delivers the batch and does not report the closed channel yet; the receiver
    // has to stay for the next call to find it.
    ASSERT_TRUE(state->receiver.has_value());
    // Now the queue is empty and closed before a final batch came, which counts as a failed load.
    intake = take_graph_range_messages(state, cache, nullptr, 0);
    ASSERT_EQ(intake.errors.size(), 1u);
    EXPECT_EQ(intake.errors[0], "Failed to load graph time range: Disk graph loader thread disconnected");
    EXPECT_FALSE(state->receiver.has_value());
    EXPECT_FALSE(state->pending);
    EXPECT_TRUE(state->pending_signals.empty());
    EXPECT_FALSE(state->finished);
    EXPECT_EQ(cache[kA].points->size(), 1u) << "the cache keeps what arrived before";

    // The same load is not tried again every frame; a longer session is.
    GraphRangeWants wants;
    wants.signals = {kA};
    wants.messages = {{1, 256}};
    wants.range_us = {0, 3'000'000};
    // The pending sets are empty and finished is false, so the state must remember the failed
    // request in some other way to refuse it here.
    EXPECT_FALSE(graph_range_load_needed(state, wants));
    wants.range_us = {0, 4'000'000};
    EXPECT_TRUE(graph_range_load_needed(state, wants));
}

TEST(GraphRangeIntake, AFinalBatchFinishesTheLoadAndAddsToTheLoadedSets) {
    std::optional<DiskGraphLoadState> state(std::in_place);
    // Left from an earlier load of B; the new load of A must add to it.
    state->loaded_signals = {kB};
    auto [sender, receiver] = unbounded_channel<GraphRangeMessage>();
    state->receiver = std::move(receiver);
    state->live_cut_us = 5;
    GraphRangeBatch last = batch({}, false, true, {0, 3'000'000});
    // Set by hand, because the batch was built without series. The final batch is what tells the
    // intake which signals and messages are now loaded.
    last.signals = {kA};
    last.messages = {{1, 256}};
    (void)sender.send(std::move(last));
    SeriesStore cache;
    const auto intake = take_graph_range_messages(state, cache, nullptr, 0);
    EXPECT_TRUE(intake.finished);
    EXPECT_TRUE(state->finished);
    EXPECT_EQ(state->loaded_range, (MicrosecondRange{0, 3'000'000}));
    EXPECT_EQ(state->loaded_signals, (SignalKeySet{kA, kB}));
    // The cut belongs to the load that has just ended; kept, it would apply to the next one.
    EXPECT_FALSE(state->live_cut_us.has_value());
    EXPECT_FALSE(cache.contains(kA)) << "a signal without an entry gets none from the final batch";
}

}  // namespace
}  // namespace narvo
