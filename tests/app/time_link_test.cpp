// The tabs of the active workspace follow each other: Log Monitor selections
// mark and move the graphs, and a time picked in a graph moves the Log
// Monitors.

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/signal_graph.hpp"
#include "app/steps/measurement.hpp"
#include "app/time_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <imgui.h>

#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/headless_imgui.hpp"
#include "support/window_app.hpp"
#include "views/signal_graph/engine_dbc.hpp"
#include "views/signal_graph/tab.hpp"

namespace narvo {
namespace {

// The tests share one app and the identifiers of the first graph and first Log Monitor in its
// starting workspace.
class TimeLink : public ::testing::Test {
protected:
    // The assertions come before front(), which must not be called on an empty list; when one
    // fails, GoogleTest does not run the test body.
    void SetUp() override {
        ASSERT_FALSE(app.signal_graph_instances_in_workspace().empty());
        ASSERT_FALSE(app.log_monitor_instances_in_workspace().empty());
        graph = app.signal_graph_instances_in_workspace().front();
        monitor = app.log_monitor_instances_in_workspace().front();
    }
    AnalyzerApp app;
    std::uint64_t graph = 0;
    std::uint64_t monitor = 0;
};

TEST_F(TimeLink, LogMonitorSelectionMarksAndCentresTheGraphs) {
    // The graph starts 4 s wide, so centring it on 12.5 s gives 12.5 - 2 = 10.5 to 12.5 + 2 =
    // 14.5.
    app.signal_graphs.graph(graph).x_range = TimeRange{0.0, 4.0};
    LogMonitorLink selected;
    selected.jump_marker_time = 12.5;
    selected.selected_time = 12.5;
    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), selected);
    const GraphState& state = app.signal_graphs.graphs.at(graph);
    EXPECT_EQ(state.linked_time_marker, 12.5);
    EXPECT_EQ(state.x_range, (TimeRange{10.5, 14.5}));  // the width it showed, centred on the frame
    // Following the newest frames would move the view away from the selected one, so the selection
    // ends it.
    EXPECT_FALSE(app.signal_graphs.follow);
    // The marker is read back from the graphs in the workspace, not from the link passed in.
    EXPECT_EQ(log_monitor_jump_marker(app.signal_graphs, app.signal_graph_instances_in_workspace()), 12.5);

    // This link carries a range and no single time, so the graphs take the range as their view
    // instead of keeping their width.
    LogMonitorLink range;
    range.selected_time_range = std::pair{2.0, 3.0};
    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), range);
    EXPECT_EQ(app.signal_graphs.graphs.at(graph).x_range, (TimeRange{2.0, 3.0}));
    EXPECT_FALSE(app.signal_graphs.graphs.at(graph).linked_time_marker);  // a range selection clears the marker
    EXPECT_EQ(app.signal_graphs.graphs.at(graph).range_band, (TimeRange{2.0, 3.0}));  // and is highlighted

    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), selected);
    EXPECT_FALSE(app.signal_graphs.graphs.at(graph).range_band) << "a single frame selected ends the highlight";
}

// The graph where the time was picked gets the marker too, while the Log Monitor receives a
// pending jump to carry out later.
TEST_F(TimeLink, TimePickedInAGraphMovesEveryLogMonitor) {
    spread_graph_pick(app.signal_graphs, graph, app.log_monitor, app.log_monitor_instances_in_workspace(), 3.25);
    EXPECT_EQ(app.log_monitor.tabs[monitor].pending_time_jump, 3.25);
    EXPECT_EQ(app.signal_graphs.graphs.at(graph).linked_time_marker, 3.25);
}

// The "Log" line and the range band mark frames: they go with the frames,
// when a measurement starts and when another log is loaded.
TEST_F(TimeLink, TheGraphsMarksGoWhenTheFramesTheyMarkGo) {
    narvo::testing::TempDir dir;
    test::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    test::use_one_simulated_input(app, dir.path() / "temp");
    // Spreading a range clears the time marker, so the marker is set by hand afterwards; in the
    // other order only the band would be left.
    const auto mark = [&] {
        LogMonitorLink range;
        range.selected_time_range = std::pair{2.0, 3.0};
        spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), range);
        app.signal_graphs.graph(graph).linked_time_marker = 2.5;
        ASSERT_TRUE(app.signal_graphs.graph(graph).range_band.has_value());
    };
    // True while either mark remains, so a false result proves that both are gone.
    const auto marked = [&] {
        const GraphState& shown = app.signal_graphs.graph(graph);
        return shown.linked_time_marker.has_value() || shown.range_band.has_value();
    };

    const auto log = dir.path() / "small.asc";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // loading starts. Its second frame, at 2.5 s, lies on the marker and inside the 2 to 3 s band.
    std::ofstream(log) << "base hex  timestamps absolute\n1.0 1 10 Rx d 1 01\n2.5 1 11 Rx d 1 02\n";
    start_log_load_from_path(app, log);
    ASSERT_TRUE(test::settle_log_load(app));
    mark();
    // Loading the same file again still replaces the frames, so the marks must go even though the
    // content is equal.
    start_log_load_from_path(app, log);
    ASSERT_TRUE(test::settle_log_load(app));
    EXPECT_FALSE(marked()) << "another load";

    // The second load removed the marks, so they are set again before the measurement is tried.
    mark();
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    EXPECT_FALSE(marked()) << "a measurement";
    stop_measurement(app);
}

// A range picked in the frames before a measurement zooms the graphs to it;
// the measurement's start drops that zoom with the band, and the graphs show
// the run's newest frames while they follow.
TEST_F(TimeLink, AMeasurementAfterARangeShowsItsNewestFrames) {
    narvo::testing::TempDir dir;
    test::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    test::use_one_simulated_input(app, dir.path() / "temp");
    app.buses.set_database(1, test_support::graph_engine_database());
    app.signal_graphs.graph(graph).selected_signals = {{1, 256, "Speed"}};
    LogMonitorLink range;
    // A 30 ms wide view near 30 s, far from where a short run's frames lie, so a zoom left over
    // would show in the checks at the end.
    range.selected_time_range = std::pair{29.922, 29.952};
    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), range);
    ASSERT_EQ(app.signal_graphs.graph(graph).x_range, (TimeRange{29.922, 29.952}));

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Drains the measurement directly, without the window's steps, until 20 frames are stored or
    // 30 s have passed; the assertion after the loop tells the two apart.
    while (app.measurement->store().frame_list.size() < 20 && std::chrono::steady_clock::now() < deadline) {
        (void)app.measurement->poll();
        app.measurement->finish_intake();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(app.measurement->store().frame_list.size(), 20u);

    start_headless_imgui(ImVec2(1200, 800), false);
    // ImGui needs a positive frame time; no real clock drives this single frame, so 1/60 s is
    // given.
    ImGui::GetIO().DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    ImGui::Begin("graph");
    // The graph is drawn while the measurement still runs, since following applies to a live run.
    // Drawing is what works out the range checked below.
    const GraphFeed feed = graph_feed(app);
    (void)show_signal_graph_tab(app.signal_graphs, graph, SignalGraphTabContext{feed, app.buses.aliases()});
    ImGui::End();
    ImGui::Render();
    ImGui::DestroyContext();
    // Timestamps are in microseconds and the graph's range in seconds, hence the division. The
    // last frame exists because at least 20 were required above, and it is read before the
    // measurement stops.
    const double newest = static_cast<double>(feed.frames.back().timestamp_us) / 1e6;
    stop_measurement(app);

    const auto shown = app.signal_graphs.graph(graph).x_range;
    ASSERT_TRUE(shown.has_value());
    // The newest frame must lie inside the shown range. With the old zoom and a newest frame at
    // 0.5 s, this first check would fail, as 29.922 is greater than 0.5.
    EXPECT_LE(shown->first, newest);
    EXPECT_GE(shown->second, newest) << "the graph shows " << shown->first << " to " << shown->second << " s";
    EXPECT_FALSE(app.signal_graphs.graph(graph).range_band);
}

}  // namespace
}  // namespace narvo
