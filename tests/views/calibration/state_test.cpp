/*
 * Checks that removing a calibration session clears what is stored under its id and nothing else,
 * and that applying a project record replaces the workspace and returns the window state to its
 * defaults. Sessions and their runtime data live in the engine, while the tab state holds the
 * selected index and the entries keyed by session and variable, so both objects are passed to each
 * change. The record is then collected from the engine again to show that the workspace survives
 * the round trip.
 */
#include <gtest/gtest.h>

#include "views/calibration/project_record.hpp"
#include "views/calibration/state.hpp"

namespace narvo {
namespace {

TEST(CalibrationState, RemovingASessionDropsOnlyItsOwnEntries) {
    XcpEngine xcp;
    CalibrationState tab;
    for (int i = 0; i < 10; ++i) (void)add_calibration_session(xcp, tab, {});
    EXPECT_EQ(xcp.workspace.sessions.back().id, "xcp_10");
    EXPECT_EQ(tab.selected_session, 9u);
    // "xcp_1" is a prefix of "xcp_10", so a removal that matched keys by their beginning would
    // also drop the entries of the tenth session.
    for (const std::string id : {"xcp_1", "xcp_10"}) {
        tab.tune_inputs[xcp_tune_key(id, "1000:a")] = "5";
        xcp.tune_status[{id, "1000:a"}] = XcpTuneStatus{"failed", true};
        tab.expanded_rows.insert(xcp_tune_key(id, "1000:a"));
        xcp.live_values[{id, "1000:a"}] = SampleValue(std::uint64_t{7});
        session_view(xcp, id).problem = "x";
    }
    remove_calibration_session(xcp, tab, "xcp_1");
    EXPECT_EQ(xcp.workspace.sessions.size(), 9u);
    EXPECT_EQ(xcp.workspace.sessions.front().id, "xcp_2");
    // The selection is an index: with the first of ten sessions gone, 8 still points at xcp_10,
    // which was at 9.
    EXPECT_EQ(tab.selected_session, 8u);
    EXPECT_EQ(tab.tune_inputs.size(), 1u);
    EXPECT_TRUE(tab.tune_inputs.contains(xcp_tune_key("xcp_10", "1000:a")));
    EXPECT_EQ(xcp.tune_status.size(), 1u);
    EXPECT_EQ(tab.expanded_rows.size(), 1u);
    EXPECT_EQ(xcp.live_values.size(), 1u);
    EXPECT_FALSE(xcp.session_views.contains("xcp_1"));
    EXPECT_TRUE(xcp.session_views.contains("xcp_10"));
    // The freed number is given to the next session.
    EXPECT_EQ(add_calibration_session(xcp, tab, {}), "xcp_1");
}

TEST(CalibrationProjectRecord, LoadReplacesTheWorkspaceAndResetsTheWindowState) {
    XcpEngine xcp;
    CalibrationState tab;
    (void)add_calibration_session(xcp, tab, {});
    tab.catalog_search = "speed";
    tab.hex_display = true;
    tab.catalog_sort = TableSortState{1, 0};
    // This view belongs to a session the loaded project does not have; if it survived, its connect
    // block would remain without an owner.
    session_view(xcp, "xcp_1").definition.connect_blocked = true;

    CalibrationProjectRecord project;
    XcpSession loaded;
    loaded.id = "engine";
    loaded.name = "Engine";
    project.xcp_workspace.sessions = {loaded};
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    std::map<std::uint64_t, std::vector<DataSourceId>> window_sources;
    apply_calibration_record(project, xcp, tab, window_sources, ConsoleSink{lines, seen, 100});
    EXPECT_EQ(xcp.workspace, project.xcp_workspace);
    EXPECT_TRUE(tab.catalog_search.empty());
    EXPECT_FALSE(tab.hex_display);
    EXPECT_EQ(tab.catalog_sort, TableSortState{});
    // The direction is checked as a number too, because the comparison with a default object would
    // pass whatever the default was.
    EXPECT_EQ(tab.catalog_sort.direction, 2);
    EXPECT_TRUE(xcp.session_views.empty());

    CalibrationProjectRecord saved;
    collect_calibration_record(xcp, window_sources, saved);
    EXPECT_EQ(saved.xcp_workspace, project.xcp_workspace);
}

}  // namespace
}  // namespace narvo
