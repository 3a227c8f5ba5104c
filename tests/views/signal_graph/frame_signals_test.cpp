/*
 * Checks the step that turns graph state and received frames into what is drawn. Each test appends
 * Engine frames, selects signals in a GraphState, runs prepare_graph_frame and then looks at three
 * places: the returned frame, the state it changed, and the shared series and colour stores. The
 * cases cover following the newest frame, fitting the window, the size of the drawing buffer, and
 * a log that cannot be decoded yet.
 */
#include "views/signal_graph/frame_signals.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "views/signal_graph/engine_dbc.hpp"

namespace narvo {
namespace {

// Frames of the graph DBC's Engine message on bus 1, Speed counting up, one
// every `step_us` from `first_us`.
std::vector<CanFrame> engine_speed_frames(std::size_t count, std::uint64_t first_us, std::uint64_t step_us) {
    std::vector<CanFrame> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Bytes 0 and 1 are Speed, low byte first, byte 2 is Temp (20) and byte 3 is Gear (3). The
        // cast wraps at 256, so Speed runs 0 to 255 and starts again, which gives the sawtooth on
        // longer runs.
        CanFrame f = new_can_frame(256, std::vector<std::uint8_t>{std::uint8_t(i), 0, 20, 3, 0, 0, 0, 0}, 1);
        f.timestamp_us = first_us + i * step_us;
        out.push_back(f);
    }
    return out;
}

// Owns everything a panel context refers to. Tests read series and colors after the call, so what
// the preparation writes must land in these members. GoogleTest builds a new fixture for each
// test, so the stores start empty.
class GraphFramePreparation : public ::testing::Test {
protected:
    // Bus 1 must match the bus of the frames and of the signal keys below, or nothing would
    // decode.
    void SetUp() override { databases[1] = test_support::graph_engine_database(); }
    GraphPanelContext context(bool measuring) {
        return GraphPanelContext{.frames = frames, .databases = databases, .bus_aliases = aliases, .series = series,
                                 .colors = colors, .measuring = measuring};
    }
    FrameList frames;
    DbcDatabaseMap databases;
    BusAliasMap aliases;
    SeriesStore series;
    SignalColorMap colors;
    const SignalKey speed{1, 256, "Speed"};
    const SignalKey temp{1, 256, "Temp"};
    const SignalKey gone{1, 256, "Gear"};
};

TEST_F(GraphFramePreparation, WhileMeasuringTheWindowFollowsTheNewestFrameAndHiddenSignalsAreLeftOutOfView) {
    std::vector<CanFrame> batch = engine_speed_frames(200, 0, 100'000);  // 0 .. 19.9 s
    frames.append(batch);
    GraphState state;
    state.selected_signals = {speed, temp};
    state.hidden_signals = {temp, gone};  // Gear is no longer plotted

    const PreparedGraphFrame frame = prepare_graph_frame(state, context(true), 1600.0F);

    ASSERT_TRUE(state.x_range);
    // The newest of the 200 frames is at 199 x 0.1 = 19.9 s; the window ends there and reaches
    // back by the follow length.
    EXPECT_DOUBLE_EQ(state.x_range->first, 19.9 - kFollowWindowSeconds);
    EXPECT_DOUBLE_EQ(state.x_range->second, 19.9);
    // Keys that are no longer selected are pruned from the state, while Temp is still selected and
    // stays hidden.
    EXPECT_EQ(state.hidden_signals, (SignalKeySet{temp}));
    ASSERT_EQ(frame.signals.all.size(), 2U);
    EXPECT_EQ(frame.signals.all[0].key, speed);
    EXPECT_EQ(frame.signals.all[1].key, temp);
    ASSERT_EQ(frame.signals.visible.size(), 1U);
    // The visible list points into the full list of the same frame, so those pointers are good
    // only while that list lives and is not reallocated.
    EXPECT_EQ(frame.signals.visible[0], &frame.signals.all[0]);
    EXPECT_TRUE(colors.contains(speed) && colors.contains(temp));
    EXPECT_FALSE(frame.pending);
    EXPECT_TRUE(any_visible_drawing(frame.signals));
}

TEST_F(GraphFramePreparation, TheDrawingBufferHoldsFourPointsPerUnitOfTheWholeTabWidth) {
    std::vector<CanFrame> batch = engine_speed_frames(3000, 0, 1000);  // 0 .. 2.999 s, a sawtooth
    frames.append(batch);
    GraphState state;
    state.selected_signals = {speed};
    state.sidebar_width = 560.0F;
    // An 800-unit tab draws up to 3200 points, so all 3000 come back unreduced
    // (the plot column beside the list alone would allow 1280).
    (void)prepare_graph_frame(state, context(false), 800.0F);
    EXPECT_EQ(series.at(speed).drawing.size(), 3000U);
}

TEST_F(GraphFramePreparation, OutsideAMeasurementTheWindowIsFittedAtFirstAndOnRequestOnly) {
    // Eleven frames 0.1 s apart, so the last is at 2 + 10 x 0.1 = 3 s.
    std::vector<CanFrame> batch = engine_speed_frames(11, 2'000'000, 100'000);  // 2 .. 3 s
    frames.append(batch);
    GraphState state;
    state.selected_signals = {speed};

    (void)prepare_graph_frame(state, context(false), 1600.0F);
    ASSERT_TRUE(state.x_range);
    EXPECT_DOUBLE_EQ(state.x_range->first, 2.0);
    EXPECT_DOUBLE_EQ(state.x_range->second, 3.0);

    // A window the user chose stays until a fit is asked for.
    state.x_range = TimeRange{0.0, 1.0};
    (void)prepare_graph_frame(state, context(false), 1600.0F);
    EXPECT_EQ(state.x_range, (TimeRange{0.0, 1.0}));
    // The chosen window 0..1 s holds none of the frames and was still kept, so only this flag
    // brings the fit back.
    state.fit_requested = true;
    (void)prepare_graph_frame(state, context(false), 1600.0F);
    EXPECT_EQ(state.x_range, (TimeRange{2.0, 3.0}));
}

TEST_F(GraphFramePreparation, ALoadedLogNotYetDecodableLeavesTheFramePendingWithNothingToDraw) {
    std::vector<CanFrame> batch = engine_speed_frames(5, 0, 1000);
    frames.append(batch);
    GraphState state;
    state.selected_signals = {speed};
    GraphPanelContext ctx = context(false);
    // The frames are in the list, yet with this flag set the signal waits for the log's decoding
    // and has nothing to draw.
    ctx.loaded_log_open = true;

    const PreparedGraphFrame frame = prepare_graph_frame(state, ctx, 1600.0F);
    EXPECT_TRUE(frame.pending);
    EXPECT_FALSE(any_visible_drawing(frame.signals));
}

}  // namespace
}  // namespace narvo
