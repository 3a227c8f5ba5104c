#include "app/analyzer_app.hpp"
#include "app/tab_viewer.hpp"
#include "app/workspaces_bar.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace narvo
