// The tabs of the active workspace follow each other: Log Monitor selections
// mark and move the graphs, and a time picked in a graph moves the Log
// Monitors.

#include "app/analyzer_app.hpp"
#include "app/time_link.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

class TimeLink : public ::testing::Test {
protected:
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
    app.signal_graphs.graph(graph).x_range = TimeRange{0.0, 4.0};
    LogMonitorLink selected;
    selected.jump_marker_time = 12.5;
    selected.selected_time = 12.5;
    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), selected);
    const GraphState& state = app.signal_graphs.graphs.at(graph);
    EXPECT_EQ(state.linked_time_marker, 12.5);
    EXPECT_EQ(state.x_range, (TimeRange{10.5, 14.5}));  // the width it showed, centred on the frame
    EXPECT_FALSE(app.signal_graphs.follow);
    EXPECT_EQ(log_monitor_jump_marker(app.signal_graphs, app.signal_graph_instances_in_workspace()), 12.5);

    LogMonitorLink range;
    range.selected_time_range = std::pair{2.0, 3.0};
    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), range);
    EXPECT_EQ(app.signal_graphs.graphs.at(graph).x_range, (TimeRange{2.0, 3.0}));
    EXPECT_FALSE(app.signal_graphs.graphs.at(graph).linked_time_marker);  // a range selection clears the marker
    EXPECT_EQ(app.signal_graphs.graphs.at(graph).range_band, (TimeRange{2.0, 3.0}));  // and is highlighted

    spread_log_monitor_selection(app.signal_graphs, app.signal_graph_instances_in_workspace(), selected);
    EXPECT_FALSE(app.signal_graphs.graphs.at(graph).range_band) << "a single frame selected ends the highlight";
}

TEST_F(TimeLink, TimePickedInAGraphMovesEveryLogMonitor) {
    spread_graph_pick(app.signal_graphs, graph, app.log_monitor, app.log_monitor_instances_in_workspace(), 3.25);
    EXPECT_EQ(app.log_monitor.tabs[monitor].pending_time_jump, 3.25);
    EXPECT_EQ(app.signal_graphs.graphs.at(graph).linked_time_marker, 3.25);
}

}  // namespace
}  // namespace narvo
