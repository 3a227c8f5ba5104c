/*
 * Checks how recorded CAN frames become plotted series: frames are decoded into a per-signal cache
 * in limited passes, the cached points are thinned into drawing buffers for a time window, and
 * labels, units and values are read out for display. Frames come first, then decoding, and only
 * then buffers or readouts, because both later steps read the cache that decoding fills. Expected
 * values follow from a small DBC text and from frames whose first signal counts upwards. The last
 * test covers reordering the selection and needs no frames.
 */
#include "views/signal_graph/model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "dbc/frame_forms_dbc.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo {
namespace {

// Each signal of message 256 serves a different check. Speed is a plain 16-bit little-endian
// counter, Temp has a fractional factor, Gear is signed and has value names, and Trim has factor 1
// but a fractional offset. Changing a factor, offset or sign here changes the expected values and
// value kinds below.
constexpr std::string_view kDbc = R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (1,0) [0|65535] "rpm" ECU
 SG_ Temp : 16|8@1+ (0.5,-40) [0|0] "degC" ECU
 SG_ Gear : 24|8@1- (1,0) [0|0] "" ECU
 SG_ Trim : 32|8@1+ (1,0.1) [0|0] "" ECU

BO_ 300 Other: 8 ECU
 SG_ X : 0|8@1+ (1,0) [0|0] "" ECU

VAL_ 256 Gear 0 "Park" 1 "Drive" ;
)";

// Speed goes in low byte first, matching its little-endian layout: 300 becomes 0x2C, 0x01. The
// fixed bytes give Temp raw 100, Gear 1 and Trim raw 0, which scales to 0.1.
CanFrame frame(std::uint32_t id, std::uint16_t speed, std::uint64_t t_us) {
    CanFrame f = new_can_frame(id, std::vector<std::uint8_t>{std::uint8_t(speed & 0xFF), std::uint8_t(speed >> 8), 100, 1, 0, 0, 0, 0}, 1);
    f.timestamp_us = t_us;
    return f;
}

// GoogleTest builds a new fixture for each test, so cache, colours and frame list start empty and
// nothing decoded in one test reaches the next.
class GraphModel : public ::testing::Test {
protected:
    void SetUp() override {
        databases[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(kDbc));
    }
    // Speed equals the frame's index, so with the defaults the point at index i is (i ms, i). The
    // counter is 16 bits and wraps after 65535, so longer runs can be checked by count but not by
    // index. Each call restarts Speed at 0; pass a later t0_us to keep the times rising.
    void add_frames(std::size_t n, std::uint64_t t0_us = 0, std::uint64_t dt_us = 1000) {
        std::vector<CanFrame> batch;
        for (std::size_t i = 0; i < n; ++i) batch.push_back(frame(256, std::uint16_t(i), t0_us + i * dt_us));
        frames.append(batch);
    }
    DbcDatabaseMap databases;
    SeriesStore cache;
    SignalColorMap colors;
    FrameList frames;
    // The first two keys exist in the DBC, the third names an unknown message and the fourth an
    // unknown signal of a known message. Order matters: the first two keys are expected to take
    // palette colours 0 and 1.
    const std::vector<SignalKey> selected = {{1, 256, "Speed"}, {1, 256, "Temp"}, {1, 999, "Missing"}, {1, 256, "Nope"}};
};

TEST_F(GraphModel, DecodesThePlottedSignalsAndSkipsUnknownOnes) {
    add_frames(100);
    const auto result = decode_graph_series(cache, colors, selected, databases, frames, true);
    EXPECT_FALSE(result.pending);
    ASSERT_EQ(cache.size(), 2U);  // no series for an unknown message or signal name
    const auto& speed = cache.at(selected[0]);
    ASSERT_EQ(speed.points->size(), 100U);
    EXPECT_EQ((*speed.points)[42], (GraphPoint{0.042, 42.0}));
    EXPECT_EQ(cache.at(selected[1]).points->front().second, 10.0);  // 100 x 0.5 - 40
    EXPECT_EQ(speed.recorded_frame_count, 100U);
    ASSERT_EQ(speed.covered_spans.size(), 1U);
    // The span runs from the first to the last frame time in seconds: 99 steps of 1000 us end at
    // 0.099.
    EXPECT_EQ(speed.covered_spans[0], (std::pair{0.0, 0.099}));
    EXPECT_EQ(colors.at(selected[0]), kGraphSignalPalette[0]);
    EXPECT_EQ(colors.at(selected[1]), kGraphSignalPalette[1]);

    // Only new frames are decoded next time.
    add_frames(10, 200'000);
    // The second batch starts at 0.2 s, after the first one's end at 0.099 s. A total of 110 shows
    // that the first 100 frames were not decoded again.
    decode_graph_series(cache, colors, selected, databases, frames, true);
    EXPECT_EQ(cache.at(selected[0]).points->size(), 110U);
}

TEST_F(GraphModel, LargeFrameListsAreCaughtUpOverSeveralPasses) {
    add_frames(500'000, 0, 10);
    const std::vector<SignalKey> one = {selected[0]};
    int passes = 0;
    // The call sits in the loop condition, so the last call, which reports nothing pending, is not
    // counted. Two counted passes therefore mean at least three calls. The loop ends only if
    // passes keep making progress.
    while (decode_graph_series(cache, colors, one, databases, frames, true).pending) {
        ++passes;
        EXPECT_LE(cache.at(one[0]).recorded_frame_count, static_cast<std::uint64_t>(passes) * kDecodeFramesPerPass);
    }
    EXPECT_GE(passes, 2);
    EXPECT_EQ(cache.at(one[0]).points->size(), 500'000U);
}

// The pass reads its clock after its first frame and every 256 frames
// more: a clock whose every reading is a full budget later stops it after
// one frame, one 4 ms later after the five readings that make 18 ms.
TEST_F(GraphModel, APassLooksAtItsBudgetFromItsFirstFrame) {
    add_frames(50'000);
    const std::vector<SignalKey> one = {selected[0]};
    for (const auto& [step, frames_decoded] : {std::pair{std::chrono::milliseconds(18), std::size_t{1}},
                                               std::pair{std::chrono::milliseconds(4), std::size_t{4 * 256 + 1}}}) {
        SCOPED_TRACE(step.count());
        // The store remembers how many frames it has taken, so each case needs its own to start
        // from the first frame.
        SeriesStore store;
        auto clock = std::chrono::nanoseconds{};
        // Each reading moves the fake clock on by one step, so the result does not depend on
        // machine speed. With 4 ms steps the readings fall after frames 1, 257, 513, 769 and 1025;
        // four make 16 ms, under the 18 ms budget, and the fifth makes 20 ms.
        const auto result = decode_graph_series(store, colors, one, databases, frames, true, {}, [&] { return clock += step; });
        EXPECT_TRUE(result.pending);
        EXPECT_EQ(result.frames_decoded, frames_decoded);
        EXPECT_EQ(store.at(one[0]).recorded_frame_count, frames_decoded);
        EXPECT_EQ(store.at(one[0]).points->size(), frames_decoded);
    }
}

TEST_F(GraphModel, BreaksBecomeNaNMarkersBeforeTheNextPoint) {
    std::vector<CanFrame> batch = {frame(256, 1, 10'000'000), frame(256, 2, 16'000'000)};
    frames.append(batch);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> breaks = {{12'000'000, 15'000'000}};
    // The expected points are (10, 1), (12, NaN), (15, NaN) and (16, 2): one marker at each end of
    // the break. NaN compares unequal even to itself, hence isnan below.
    decode_graph_series(cache, colors, std::vector<SignalKey>{selected[0]}, databases, frames, true, breaks);
    const auto& points = *cache.at(selected[0]).points;
    ASSERT_EQ(points.size(), 4U);
    EXPECT_EQ(points[1].first, 12.0);
    EXPECT_TRUE(std::isnan(points[1].second));
    EXPECT_EQ(points[2].first, 15.0);
    EXPECT_EQ(points[3], (GraphPoint{16.0, 2.0}));
}

TEST_F(GraphModel, NothingDecodedWhenNotAllowed) {
    add_frames(10);
    EXPECT_TRUE(decode_graph_series(cache, colors, selected, databases, frames, false).pending);
    // The series entry exists even though decoding was refused, since at() would throw for a
    // missing key.
    EXPECT_TRUE(cache.at(selected[0]).points->empty());
}

// A series takes the frames of its message's format only, and values where the
// extended multiplexing selects its signal.
TEST(GraphModelFrameForms, FramesOfTheOtherFormatAndUnselectedSignalsAddNoPoints) {
    const DbcDatabaseMap databases{{1, test_support::frame_forms_database()}};
    std::vector<SignalKey> selected;
    for (const auto& [name, values] : test_support::frame_forms_series_values()) {
        selected.push_back({1, name == "ExtWord" ? 0x100U : 0x200U, name});
    }
    FrameList frames;
    std::vector<CanFrame> batch;
    for (const auto& c : test_support::frame_forms_cases()) {
        // The batch size is read before the push, so the frames get rising times of 1000, 2000,
        // 3000 us and so on.
        batch.push_back(test_support::frame_forms_frame(c, 1, 1'000 * (batch.size() + 1)));
    }
    frames.append(batch);
    SeriesStore cache;
    SignalColorMap colors;
    EXPECT_FALSE(decode_graph_series(cache, colors, selected, databases, frames, true).pending);
    for (const SignalKey& key : selected) {
        std::vector<double> values;
        for (const GraphPoint& point : *cache.at(key).points) values.push_back(point.second);
        EXPECT_EQ(values, test_support::frame_forms_series_values().at(key.signal_name)) << key.signal_name;
    }
}

// The expected windows are the range widened by 3 % of its width at each end: 70 to 100 s gains
// 0.9 s, 10 to 20 s gains 0.3 s. For 0 to 100 s the padding of 3 s would start at -3, which is
// held at 0.
TEST(GraphDrawingWindow, Rules) {
    const GraphPoints span{{0.0, 1}, {100.0, 1}};
    struct Case {
        std::optional<TimeRange> shown;
        double floor;
        TimeRange expected;
    };
    const Case cases[] = {
        {TimeRange{5, 5}, 0.0, {4.999, 5.001}},          // an empty range pads by 1 ms
        {std::nullopt, 70.0, {70 - 0.9, 100 + 0.9}},     // following: floor at newest - 30 s
        {std::nullopt, 0.0, {0.0, 103.0}},               // never below 0
        {TimeRange{20, 10}, 0.0, {9.7, 20.3}},           // either order
    };
    for (const Case& c : cases) {
        const auto w = drawing_window(c.shown, span, c.floor);
        ASSERT_TRUE(w);
        EXPECT_NEAR(w->first, c.expected.first, 1e-9);
        EXPECT_NEAR(w->second, c.expected.second, 1e-9);
    }
    // With neither a chosen range nor points there is nothing to derive a window from, so the
    // result is empty.
    EXPECT_FALSE(drawing_window(std::nullopt, {}, 0.0));
    EXPECT_EQ(drawing_point_target(300.0F), 1280U);
    EXPECT_EQ(drawing_point_target(3000.0F), 8000U);
    EXPECT_EQ(drawing_point_target(100.0F), 1280U);
}

TEST_F(GraphModel, DrawingBuffersRebuildOnlyWhenWindowOrPointsChange) {
    add_frames(50'000);
    decode_graph_series(cache, colors, selected, databases, frames, true);
    refresh_drawing_buffers(cache, selected, std::nullopt, 0.0, 1000);
    auto& entry = cache.at(selected[0]);
    EXPECT_LE(entry.drawing.size(), 1000U);
    EXPECT_TRUE(entry.drawn_window);
    // Emptying the buffer by hand is the probe: a rebuild would fill it again, so it stays empty
    // only if the refresh left it alone.
    entry.drawing.clear();
    refresh_drawing_buffers(cache, selected, std::nullopt, 0.0, 1000);
    EXPECT_TRUE(entry.drawing.empty());  // nothing changed: kept
    refresh_drawing_buffers(cache, selected, TimeRange{1.0, 2.0}, 0.0, 1000);
    EXPECT_FALSE(entry.drawing.empty());
    // The 1 to 2 s window with 3 % padding would begin at 0.97 s, so a first point before 0.9 s
    // would belong to the old window.
    EXPECT_GE(entry.drawing.front().first, 0.9);
}

TEST_F(GraphModel, PlottedSignalsCarryLabelsKindsAndValues) {
    add_frames(10);
    decode_graph_series(cache, colors, selected, databases, frames, true);
    const std::vector<SignalKey> with_gear = {selected[0], {1, 256, "Gear"}, selected[1], selected[2]};
    // Gear joins a cache that already holds Speed and Temp. The unknown message's key is dropped
    // from the plotted list, while the other three keep the order of the selection.
    decode_graph_series(cache, colors, with_gear, databases, frames, true);
    const BusAliasMap aliases{{1, "Powertrain"}};
    const auto plotted = plotted_graph_signals(with_gear, databases, aliases, cache, colors, 0.0055);
    ASSERT_EQ(plotted.size(), 3U);
    EXPECT_EQ(plotted[0].label, "Engine::Speed");
    EXPECT_EQ(plotted[0].hover_text, "Engine::Speed [Powertrain]");
    EXPECT_EQ(plotted[0].unit, "rpm");
    EXPECT_EQ(plotted[0].value_kind, PlotValueKind::Unsigned);
    EXPECT_EQ(plotted[1].value_kind, PlotValueKind::Signed);
    EXPECT_EQ(plotted[1].value_descriptions, "0 = Park\n1 = Drive");
    EXPECT_EQ(plotted[2].value_kind, PlotValueKind::Float);  // factor 0.5
    EXPECT_EQ(plotted[0].value_at_time, 5.0);                 // last point at or before 5.5 ms
    EXPECT_EQ(plotted[0].latest, (GraphPoint{0.009, 9.0}));
    EXPECT_EQ(plotted[0].value_range, (std::pair{0.0, 9.0}));

    // Without an alias the channel label falls back to the bus number, and without a readout time
    // there is no value at that time.
    const auto bare = plotted_graph_signals(with_gear, databases, {}, cache, colors, std::nullopt);
    EXPECT_EQ(bare[0].channel_label, "Bus 1");
    EXPECT_FALSE(bare[0].value_at_time);

    const std::vector<SignalKey> trim = {selected[0], {1, 256, "Trim"}};
    decode_graph_series(cache, colors, trim, databases, frames, true);
    const auto at_sample = plotted_graph_signals(trim, databases, {}, cache, colors, 0.005);
    ASSERT_EQ(at_sample.size(), 2U);
    EXPECT_EQ(at_sample[0].value_at_time, 5.0);  // the sample exactly at 5 ms counts
    EXPECT_EQ(at_sample[1].value_kind, PlotValueKind::Float);  // factor 1, offset 0.1
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A slot is a gap between rows, counted before the row is taken out: moving A (0) to slot 2 puts
// it before C, giving BACD. Slots 1 and 2 both leave row 1 in place. A slot past the end means the
// end, and a row index past the end changes nothing.
TEST(GraphSignalOrder, MovingARowToADropSlot) {
    const std::vector<SignalKey> abcd = {{1, 1, "A"}, {1, 1, "B"}, {1, 1, "C"}, {1, 1, "D"}};
    struct Case {
        std::size_t from, slot;
        std::string order;
    };
    const Case cases[] = {
        {0, 2, "BACD"}, {0, 4, "BCDA"}, {3, 0, "DABC"}, {2, 1, "ACBD"}, {1, 1, "ABCD"}, {1, 2, "ABCD"}, {9, 0, "ABCD"}, {0, 99, "BCDA"},
    };
    for (const Case& c : cases) {
        // The move edits the list in place, so each case works on a fresh copy.
        auto keys = abcd;
        move_selected_signal(keys, c.from, c.slot);
        std::string order;
        for (const auto& k : keys) order += k.signal_name;
        EXPECT_EQ(order, c.order) << c.from << " -> " << c.slot;
    }
}

}  // namespace
}  // namespace narvo
