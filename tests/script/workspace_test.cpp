#include "script/workspace.hpp"

#include <gtest/gtest.h>

#include "script/stored_form.hpp"

namespace narvo {
namespace {

// A copy for another thread carries the whole record (every stored key, each
// script with its run state), the start times and the same shared cells; its
// runtime lists start empty.
TEST(ScriptWorkspace, SnapshotCarriesTheWholeRecordAndSharesTheCells) {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    workspace.selected_script = 2;
    workspace.library_search = "crc";
    workspace.max_runtime_logs = 42;
    workspace.left_width = 317.5f;
    workspace.system_variables.push_back(SystemVariable{"gear", 3.5});
    workspace.scripts[1].enabled = true;
    workspace.scripts[1].running = true;
    workspace.scripts[1].active = true;
    workspace.scripts[1].run_number = 7;
    workspace.script_start_times[1] = ScriptClock::time_point{std::chrono::seconds(5)};
    workspace.status_text = "running";
    push_script_log(workspace, 1, "crc_equation", ScriptLogKind::Info, "started");
    push_script_action(workspace, 1, "crc_equation", "mark_event", "m");

    const ScriptWorkspaceState copy = workspace.snapshot();
    EXPECT_EQ(serialize_script_workspace_text(copy), serialize_script_workspace_text(workspace));
    ASSERT_EQ(copy.scripts.size(), workspace.scripts.size());
    EXPECT_TRUE(copy.scripts[1].active);
    EXPECT_EQ(copy.scripts[1].run_number, 7u);
    EXPECT_EQ(copy.script_start_times, workspace.script_start_times);
    EXPECT_EQ(copy.cells, workspace.cells);
    EXPECT_TRUE(copy.runtime_log.empty());
    EXPECT_TRUE(copy.action_queue.empty());
    EXPECT_TRUE(copy.status_text.empty());
}

}  // namespace
}  // namespace narvo
