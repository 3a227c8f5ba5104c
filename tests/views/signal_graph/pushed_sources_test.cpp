/*
 * Checks how samples pushed per data source, instead of decoded from frames, become graph series,
 * plotted entries and drawing buffers. A test first puts samples into the store's history, then
 * take_pushed_samples carries the new ones into the series. The later steps read those series, so
 * a take has to come before any expectation about points, plots or buffers. The source list passed
 * along decides which sources are taken and, through their labels, which are plotted.
 */
#include "views/signal_graph/pushed_sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace narvo {
namespace {

const DataSourceId kSpeed = SystemVariableId{"v"};

// Times go in as microseconds and come back as seconds: 1'500'000 is expected as the point at 1.5.
// The sample lands in the history and reaches no series until take_pushed_samples runs.
void push(SeriesStore& store, const DataSourceId& source, SampleValue value, std::uint64_t t_us) {
    push_source_sample(store.pushed_samples(), SourceSample{source, value, t_us});
}

// A source without a series reads the same as one with no points, so a test that must tell them
// apart asks store.find itself.
GraphPoints points_of(const SeriesStore& store, const DataSourceId& source) {
    const GraphSeries* series = store.find(source);
    return series == nullptr ? GraphPoints{} : *series->points;
}

TEST(GraphPushedSources, KeysCarryTheMarkerBusTheNameHashAndTheShownName) {
    // The literals pin the hash as well as the marker bus: 0x80000001 for a system variable,
    // 0x80000000 for an XCP variable. A DBC signal's key passes through unchanged.
    EXPECT_EQ(graph_signal_key_of_source(kSpeed), (SignalKey{0x8000'0001U, 4077666505U, "SYS::v"}));
    EXPECT_EQ(graph_signal_key_of_source(XcpVariableId{"s1", "x"}), (SignalKey{0x8000'0000U, 3383082659U, "XCP::s1::x"}));
    const SignalKey dbc{2, 0x100, "Speed"};
    EXPECT_EQ(graph_signal_key_of_source(dbc), dbc);
}

TEST(GraphPushedSources, SamplesBecomePointsOnceAndARestartedHistoryStartsTheSeriesAgain) {
    SeriesStore store;
    const std::vector<GraphPushedSource> sources{{kSpeed, system_variable_labels("v")}, {SignalKey{1, 5, "S"}, std::nullopt}};
    push(store, kSpeed, std::uint64_t{7}, 1'000'000);
    push(store, kSpeed, std::int64_t{-3}, 2'000'000);
    // Infinity must leave no point and must not widen the value range, so the expected points jump
    // from 2.0 to 3.0.
    push(store, kSpeed, std::numeric_limits<double>::infinity(), 2'500'000);
    push(store, kSpeed, 0.5, 3'000'000);
    take_pushed_samples(store, sources);
    take_pushed_samples(store, sources);  // nothing new: nothing added twice
    EXPECT_EQ(points_of(store, kSpeed), (GraphPoints{{1.0, 7.0}, {2.0, -3.0}, {3.0, 0.5}}));
    EXPECT_EQ(store.find(kSpeed)->value_range, (ValueRange{-3.0, 7.0}));
    EXPECT_EQ(store.find(SignalKey{1, 5, "S"}), nullptr) << "DBC signals are decoded from frames, not here";

    // An earlier sample is sorted in.
    push(store, kSpeed, 4.0, 1'500'000);
    take_pushed_samples(store, sources);
    EXPECT_EQ(points_of(store, kSpeed), (GraphPoints{{1.0, 7.0}, {1.5, 4.0}, {2.0, -3.0}, {3.0, 0.5}}));

    // A new measurement empties the history: the series takes only the new samples.
    store.pushed_samples().clear();
    // 100 µs is 0.0001 s, earlier than the old points. Had those been kept, this sample would be
    // sorted in before them instead of standing alone.
    push(store, kSpeed, 9.0, 100);
    take_pushed_samples(store, sources);
    EXPECT_EQ(points_of(store, kSpeed), (GraphPoints{{0.0001, 9.0}}));
    EXPECT_EQ(store.find(kSpeed)->value_range, (ValueRange{9.0, 9.0}));
}

TEST(GraphPushedSources, OnlyResolvedSourcesArePlottedWithTheirLabelsColourAndValues) {
    SeriesStore store;
    const DataSourceId undeclared = SystemVariableId{"gone"};
    const std::vector<GraphPushedSource> sources{{undeclared, std::nullopt}, {kSpeed, system_variable_labels("v")}};
    push(store, kSpeed, 1.0, 1'000'000);
    push(store, kSpeed, 2.0, 2'000'000);
    push(store, undeclared, 5.0, 1'000'000);
    take_pushed_samples(store, sources);
    SignalColorMap colors;
    // Colours go to the DBC keys first, then to the pushed ones: A and B take entries 0 and 1, the
    // undeclared source 2 and the speed 3.
    const std::vector<SignalKey> dbc{SignalKey{1, 5, "A"}, SignalKey{1, 5, "B"}};
    assign_graph_signal_colors(dbc, pushed_graph_keys(sources), colors);
    refresh_pushed_drawing_buffers(store, sources, std::nullopt, 0.0, 1000);

    // 1.5 s lies between the samples at 1.0 s and 2.0 s. The earlier value holds until the next
    // sample, so 1.0 is expected and not an interpolated 1.5.
    const std::vector<PlottedSignal> plotted = plotted_pushed_sources(sources, store, colors, 1.5);
    ASSERT_EQ(plotted.size(), 1u);
    const PlottedSignal& s = plotted[0];
    EXPECT_EQ(s.key, graph_signal_key_of_source(kSpeed));
    EXPECT_EQ(s.name, "v") << "the CSV export's signal column";
    EXPECT_EQ(s.label, "SYS::v");
    EXPECT_EQ(s.channel_label, "Script");
    EXPECT_EQ(s.hover_text, "System Variable::v");
    EXPECT_EQ(s.value_kind, PlotValueKind::Float);
    EXPECT_EQ(s.color, kGraphSignalPalette[3]) << "after the two DBC signals and the undeclared source";
    EXPECT_EQ(s.value_at_time, 1.0);
    ASSERT_NE(s.drawing, nullptr);
    EXPECT_EQ(s.drawing->size(), 2u);
    EXPECT_EQ(points_of(store, undeclared).size(), 1u) << "an unresolved source keeps its series";
}

// A pushed source's drawing buffer is rebuilt on every change of the window
// shown, however small, and only then.
TEST(GraphPushedSources, DrawingBuffersAreRebuiltOnAnyMoveOfTheWindow) {
    SeriesStore store;
    const std::vector<GraphPushedSource> sources{{kSpeed, system_variable_labels("v")}};
    // The samples lie 10 ms apart from 0 to 0.99 s, so the windows below contain points and a
    // rebuilt buffer cannot come out empty.
    for (std::uint64_t i = 0; i < 100; ++i) push(store, kSpeed, static_cast<double>(i), i * 10'000);
    take_pushed_samples(store, sources);
    // Emptying the buffer by hand makes a rebuild visible: a refresh that skips leaves it empty.
    // The last window is remembered between calls, so the three expectations below depend on their
    // order.
    const auto rebuilds_over = [&](const std::vector<TimeRange>& windows) {
        int rebuilds = 0;
        for (const TimeRange& shown : windows) {
            GraphSeries& series = *store.find(kSpeed);
            series.drawing.clear();
            refresh_pushed_drawing_buffers(store, sources, shown, 0.0, 1000);
            rebuilds += series.drawing.empty() ? 0 : 1;
        }
        return rebuilds;
    };
    EXPECT_EQ(rebuilds_over({{0.2, 0.6}}), 1);
    EXPECT_EQ(rebuilds_over({{0.2, 0.6}, {0.2, 0.6}}), 0) << "the same window again";
    EXPECT_EQ(rebuilds_over({{0.2 + 2e-7, 0.6}, {0.2 + 4e-7, 0.6}, {0.2 + 4e-7, 0.6 - 3e-7}, {0.2, 0.6}}), 4)
        << "each move below a microsecond";
}

}  // namespace
}  // namespace narvo
