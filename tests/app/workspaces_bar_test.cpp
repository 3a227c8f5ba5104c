#include "app/analyzer_app.hpp"
#include "app/signal_graph.hpp"
#include "app/tab_viewer.hpp"
#include "app/workspaces_bar.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "app/command.hpp"

namespace narvo {
namespace {

TEST(WorkspacesBar, AddUpToEightAndRemoveDownToOne) {
    AnalyzerApp app;
    app.renaming_workspace = 1;
    ASSERT_TRUE(add_workspace(app.workspace_list()));
    EXPECT_EQ(app.workspaces.back().name, "Workspace 5");
    EXPECT_EQ(app.active_workspace_index, 4u);
    EXPECT_FALSE(app.renaming_workspace.has_value());
    EXPECT_FALSE(app.active_workspace().dock_state.has_tabs()) << "a new workspace is empty";
    while (app.workspaces.size() < 8) ASSERT_TRUE(add_workspace(app.workspace_list()));
    EXPECT_FALSE(add_workspace(app.workspace_list()));
    EXPECT_EQ(app.workspaces.back().name, "Workspace 8");

    // Removing the last one while active makes the new last one active.
    app.active_workspace_index = 7;
    ASSERT_TRUE(remove_active_workspace(app.workspace_list()));
    EXPECT_EQ(app.active_workspace_index, 6u);
    // Removing the first keeps index 0 (the former second).
    app.active_workspace_index = 0;
    ASSERT_TRUE(remove_active_workspace(app.workspace_list()));
    EXPECT_EQ(app.active_workspace().name, "Workspace 2");
    // Removing one between others activates its right neighbour.
    app.active_workspace_index = 2;
    ASSERT_TRUE(remove_active_workspace(app.workspace_list()));
    EXPECT_EQ(app.active_workspace_index, 2u);
    EXPECT_EQ(app.active_workspace().name, "Workspace 5");
    while (app.workspaces.size() > 1) ASSERT_TRUE(remove_active_workspace(app.workspace_list()));
    EXPECT_FALSE(remove_active_workspace(app.workspace_list()));
}

TEST(WorkspacesBar, RenameCommit) {
    AnalyzerApp app;
    app.renaming_workspace = 2;
    app.workspaces[2].name = "  Lab  ";
    commit_workspace_rename(app.workspace_list());
    EXPECT_EQ(app.workspaces[2].name, "Lab");
    EXPECT_FALSE(app.renaming_workspace.has_value());
    app.renaming_workspace = 2;
    app.workspaces[2].name = " \t ";
    commit_workspace_rename(app.workspace_list());
    EXPECT_EQ(app.workspaces[2].name, "Workspace 3");
    // A renamed "Workspace 5" frees its number.
    add_workspace(app.workspace_list());
    app.workspaces[4].name = "Lab 2";
    add_workspace(app.workspace_list());
    EXPECT_EQ(app.workspaces[5].name, "Workspace 5");
}

TEST(TabViewer, PerFrameValuesAndTitles) {
    AnalyzerApp app;
    app.open_view_tab(TabKind::SignalGraph);  // SignalGraph(5) in workspace 1
    AppTabViewer viewer(app);
    EXPECT_EQ(viewer.focused_tab, (TabId{TabKind::SignalGraph, 5}));
    EXPECT_EQ(viewer.all_graph_instances, (std::vector<std::uint64_t>{1, 5, 2, 3, 4}));
    EXPECT_EQ(viewer.workspace_graph_instances, (std::vector<std::uint64_t>{1, 5}));
    EXPECT_EQ(viewer.workspace_log_monitor_instances, (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(viewer.on_close({TabKind::Console, 1}));

    // The Log Monitor title follows the record's measurement flag and bus protocol.
    struct Case {
        bool measuring;
        CanProtocol protocol;
        const char* log_title;
    };
    for (const Case& c : {Case{false, CanProtocol::CanFd, "📜 Log Monitor (2)"}, Case{true, CanProtocol::Can20, "📜 Log Monitor (2) [CAN]"},
                          Case{true, CanProtocol::CanFd, "📜 Log Monitor (2) [CAN-FD]"}}) {
        app.measurement_running = c.measuring;
        app.protocol = c.protocol;
        const AppTabViewer frame(app);
        EXPECT_EQ(frame.title({TabKind::LogMonitor, 2}), c.log_title);
        EXPECT_EQ(frame.title({TabKind::Transmit, 2}), "📨 Transmit (2)");
    }
}

// The dock area's close of a tab of the active workspace: the close hook, then the layout.
void close_tab(AnalyzerApp& app, const TabId& tab) {
    AppTabViewer viewer(app);
    ASSERT_TRUE(viewer.on_close(tab));
    const auto at = app.active_workspace().dock_state.find_tab(tab);
    ASSERT_TRUE(at.has_value());
    app.active_workspace().dock_state.close_tab(*at);
}

SignalKey signal_key(BusNumber bus, std::uint32_t id, std::string name) { return SignalKey{bus, id, std::move(name)}; }

// A closed graph forgets what it plots, its marker and its bookmarks, and is
// no longer fed; the graph opened next with its number starts empty but keeps
// its layout and dark mode.
TEST(TabViewer, ClosingAGraphDropsWhatItPlotsAndKeepsItsLook) {
    AnalyzerApp app;
    GraphState& graph = app.signal_graphs.graph(1);
    graph.selected_signals = {signal_key(1, 0x100, "Speed"), signal_key(1, 0x200, "Torque")};
    graph.bookmarks = {{2.5, "start"}};
    graph.linked_time_marker = 3.0;
    graph.layout = GraphLayoutMode::StackedLanes;
    graph.dark = true;
    app.signal_graphs.graph(2).selected_signals = {signal_key(1, 0x300, "Gear")};
    app.graph_selected_sources[1] = {SystemVariableId{"speed"}};
    app.xcp.graph_selected_xcp_sources[1] = {XcpVariableId{"ecu", "rpm"}};
    keep_open_graph_lists(app);
    ASSERT_EQ(app.signal_graphs.series.plotted().size(), 3u);

    close_tab(app, {TabKind::SignalGraph, 1});
    keep_open_graph_lists(app);
    const std::vector<DataSourceId> fed(app.signal_graphs.series.plotted().begin(), app.signal_graphs.series.plotted().end());
    EXPECT_EQ(fed, (std::vector<DataSourceId>{signal_key(1, 0x300, "Gear")})) << "the closed graph is no longer fed";

    ASSERT_EQ(app.open_view_tab(TabKind::SignalGraph).instance, 1u);
    const GraphState& reopened = app.signal_graphs.graph(1);
    EXPECT_TRUE(reopened.selected_signals.empty());
    EXPECT_TRUE(reopened.bookmarks.empty());
    EXPECT_FALSE(reopened.linked_time_marker.has_value());
    EXPECT_FALSE(app.graph_selected_sources.contains(1));
    EXPECT_FALSE(app.xcp.graph_selected_xcp_sources.contains(1));
    EXPECT_EQ(reopened.layout, GraphLayoutMode::StackedLanes);
    EXPECT_TRUE(reopened.dark);
    EXPECT_EQ(app.signal_graphs.graph(2).selected_signals.size(), 1u) << "another graph keeps its list";
}

// A closed Log Monitor restarts its scroll lines and sorted order; its
// filter, columns and summary mode stay for the next Log Monitor of its number.
TEST(TabViewer, ClosingALogMonitorRestartsItsScrollLinesAndKeepsItsFilter) {
    AnalyzerApp app;
    LogMonitorTabState& tab = app.log_monitor.tabs[1];
    tab.scroll_lines = 40;
    tab.sort_keys = {LogSortKey{LogColumn::ID, true}};
    tab.sorted_order = {3, 1, 2};
    tab.summary_mode = true;
    tab.hidden_columns = {LogColumn::Data};
    tab.applied_filter.start_time_s = "1.5";

    close_tab(app, {TabKind::LogMonitor, 1});
    ASSERT_EQ(app.open_view_tab(TabKind::LogMonitor).instance, 1u);
    const LogMonitorTabState& reopened = app.log_monitor.tabs[1];
    EXPECT_EQ(reopened.scroll_lines, kDefaultScrollLines);
    EXPECT_TRUE(reopened.sorted_order.empty());
    EXPECT_TRUE(reopened.summary_mode);
    EXPECT_EQ(reopened.hidden_columns, (std::set<LogColumn>{LogColumn::Data}));
    EXPECT_EQ(reopened.applied_filter.start_time_s, "1.5");
}

// Every frame the graphs no workspace holds drop their lists; a graph held only
// by an inactive workspace keeps its own. The window's one list, for the
// series store and the "@" commands alike, holds each signal once in natural order.
TEST(TabViewer, OnlyOpenGraphsPlotAndTheirSignalsAreListedOnce) {
    AnalyzerApp app;  // Signal Graph n in workspace n, workspace 1 active
    app.signal_graphs.graph(1).selected_signals = {signal_key(10, 0x10, "B"), signal_key(2, 0x20, "Speed")};
    app.signal_graphs.graph(3).selected_signals = {signal_key(2, 0x20, "Speed"), signal_key(2, 0x20, "Rpm"), signal_key(2, 0x8, "Gear")};
    app.signal_graphs.graph(7).selected_signals = {signal_key(1, 0x1, "Ghost")};
    keep_open_graph_lists(app);

    EXPECT_EQ(app.signal_graphs.graph(3).selected_signals.size(), 3u) << "graph 3 lives in the inactive workspace 3";
    EXPECT_TRUE(app.signal_graphs.graph(7).selected_signals.empty()) << "no workspace holds graph 7";
    const std::vector<SignalKey> expected = {signal_key(2, 0x8, "Gear"), signal_key(2, 0x20, "Rpm"), signal_key(2, 0x20, "Speed"), signal_key(10, 0x10, "B")};
    EXPECT_EQ(plotted_signals(app.signal_graphs), expected);
    const std::vector<DataSourceId> fed(app.signal_graphs.series.plotted().begin(), app.signal_graphs.series.plotted().end());
    EXPECT_EQ(fed, std::vector<DataSourceId>(expected.begin(), expected.end()));

    const std::string reply = run_direct_commands(app, "@signal.selected");
    const auto gear = reply.find("Bus 2 0x8 Gear");
    const auto rpm = reply.find("Bus 2 0x20 Rpm");
    const auto speed = reply.find("Bus 2 0x20 Speed");
    const auto b = reply.find("Bus 10 0x10 B");
    ASSERT_NE(b, std::string::npos) << reply;
    EXPECT_TRUE(gear < rpm && rpm < speed && speed < b) << reply;
    EXPECT_EQ(reply.find("Speed", speed + std::string_view("Bus 2 0x20 Speed").size()), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Ghost"), std::string::npos) << reply;
}

}  // namespace
}  // namespace narvo
