#include <gtest/gtest.h>

#include "views/calibration/project_record.hpp"
#include "views/calibration/state.hpp"

namespace narvo {
namespace {

TEST(CalibrationState, RemovingASessionDropsOnlyItsOwnEntries) {
    CalibrationState state;
    for (int i = 0; i < 10; ++i) (void)add_calibration_session(state, {});
    EXPECT_EQ(state.workspace.sessions.back().id, "xcp_10");
    EXPECT_EQ(state.selected_session, 9u);
    for (const std::string id : {"xcp_1", "xcp_10"}) {
        state.tune_inputs[xcp_tune_key(id, "1000:a")] = "5";
        state.tune_status[{id, "1000:a"}] = XcpTuneStatus{"failed", true};
        state.expanded_rows.insert(xcp_tune_key(id, "1000:a"));
        state.live_values[{id, "1000:a"}] = SampleValue(std::uint64_t{7});
        session_view(state, id).problem = "x";
    }
    remove_calibration_session(state, "xcp_1");
    EXPECT_EQ(state.workspace.sessions.size(), 9u);
    EXPECT_EQ(state.workspace.sessions.front().id, "xcp_2");
    EXPECT_EQ(state.selected_session, 8u);
    EXPECT_EQ(state.tune_inputs.size(), 1u);
    EXPECT_TRUE(state.tune_inputs.contains(xcp_tune_key("xcp_10", "1000:a")));
    EXPECT_EQ(state.tune_status.size(), 1u);
    EXPECT_EQ(state.expanded_rows.size(), 1u);
    EXPECT_EQ(state.live_values.size(), 1u);
    EXPECT_FALSE(state.session_views.contains("xcp_1"));
    EXPECT_TRUE(state.session_views.contains("xcp_10"));
    // The freed number is given to the next session.
    EXPECT_EQ(add_calibration_session(state, {}), "xcp_1");
}

TEST(CalibrationState, ConnectedMeansConnectedOrFurther) {
    const std::vector<std::pair<XcpConnectionState, bool>> cases = {
        {XcpConnectionState::Disconnected, false}, {XcpConnectionState::Connecting, false},
        {XcpConnectionState::Failed, false},       {XcpConnectionState::Connected, true},
        {XcpConnectionState::ConfiguringDaq, true}, {XcpConnectionState::DaqReady, true},
        {XcpConnectionState::DaqRunning, true},
    };
    for (const auto& [connection, connected] : cases) {
        CalibrationState state;
        session_view(state, "xcp_1").connection = connection;
        EXPECT_EQ(any_xcp_session_connected(state), connected) << xcp_connection_state_name(connection);
    }
}

TEST(CalibrationProjectRecord, LoadReplacesTheWorkspaceAndResetsTheWindowState) {
    CalibrationState state;
    (void)add_calibration_session(state, {});
    state.catalog_search = "speed";
    state.hex_display = true;
    state.catalog_sort = TableSortState{1, 0};
    session_view(state, "xcp_1").definition.connect_blocked = true;

    CalibrationProjectRecord project;
    XcpSession loaded;
    loaded.id = "engine";
    loaded.name = "Engine";
    project.xcp_workspace.sessions = {loaded};
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    std::map<std::uint64_t, std::vector<DataSourceId>> window_sources;
    apply_calibration_record(project, state, window_sources, ConsoleSink{lines, seen, 100});
    EXPECT_EQ(state.workspace, project.xcp_workspace);
    EXPECT_TRUE(state.catalog_search.empty());
    EXPECT_FALSE(state.hex_display);
    EXPECT_EQ(state.catalog_sort, TableSortState{});
    EXPECT_EQ(state.catalog_sort.direction, 2);
    EXPECT_TRUE(state.session_views.empty());

    CalibrationProjectRecord saved;
    collect_calibration_record(state, window_sources, saved);
    EXPECT_EQ(saved.xcp_workspace, project.xcp_workspace);
}

}  // namespace
}  // namespace narvo
