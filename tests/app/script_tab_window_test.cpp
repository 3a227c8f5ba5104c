// The Script tab in the real window record, headless, with the simulator
// measuring: scripts armed from the tab run and stop themselves, the Runtime
// log fills, and the top panel names the armed scripts meanwhile.

#include <chrono>
#include <thread>
#include <utility>

#include "app/measurement.hpp"
#include "app/top_panel.hpp"
#include "views/script/edits.hpp"
#include "support/headless_window.hpp"
#include "support/window_app.hpp"
#include "session/test_support.hpp"

namespace narvo {
namespace {

class ScriptTabWindow : public HeadlessWindowBase {};

TEST_F(ScriptTabWindow, ArmedCrcScriptsRunWithTheSimulator) {
    const test::ScratchFolder dir;
    test::use_one_simulated_input(app, dir.path() / "temp");
    app.open_view_tab(TabKind::Script);
    idle();
    ScriptWorkspaceState& workspace = app.scripts.workspace;
    for (const std::size_t script : {1u, 2u}) {
        workspace.selected_script = script;
        idle();
        activate_in("script_right_column", "Arm");
        EXPECT_TRUE(workspace.scripts[script].running) << workspace.status_text;
    }
    EXPECT_EQ(top_panel_inputs(app).armed.script_names, (std::vector<std::string>{"crc_equation", "crc_func"}));
    // The variable the CRC equation sets goes on the workspace's graph, as its row's "+" does.
    const DataSourceId crc_value = SystemVariableId{"crc_eq_val"};
    set_graph_source(app.graph_selected_sources, 1, crc_value, true);
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto stopped = [&] {
        return std::ranges::count_if(workspace.runtime_log, [](const ScriptLogEntry& entry) {
                   return entry.kind == ScriptLogKind::Event && entry.message == "Script stopped by stop;";
               }) == 2;
    };
    bool seen_active = false;
    while (!stopped() && std::chrono::steady_clock::now() < give_up) {
        idle();
        seen_active = seen_active || workspace.scripts[1].active || workspace.scripts[2].active;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stopped());
    EXPECT_TRUE(seen_active);
    EXPECT_FALSE(workspace.scripts[1].running) << "stop; disarms the script";
    EXPECT_TRUE(top_panel_inputs(app).armed.script_names.empty());
    // Graph 1 on show for a frame takes the samples pushed so far.
    dock::DockState& layout = app.active_workspace().dock_state;
    const auto graph = layout.find_tab({TabKind::SignalGraph, 1});
    ASSERT_TRUE(graph.has_value());
    std::size_t& shown_tab = layout.surfaces[graph->surface].tree.nodes[graph->node].active;
    const std::size_t was_shown = std::exchange(shown_tab, graph->tab);
    idle();
    shown_tab = was_shown;
    idle();
    const GraphSeries* plotted = app.signal_graphs.series.find(crc_value);
    ASSERT_NE(plotted, nullptr) << "the graph takes the variable's samples";
    const SourceSampleQueue* pushed = app.signal_graphs.series.pushed_samples().find(crc_value);
    ASSERT_NE(pushed, nullptr);
    EXPECT_GT(pushed->size(), 0u);
    EXPECT_EQ(plotted->points->size(), pushed->size());
    activate_in("script_right_column", "Log");
    EXPECT_EQ(app.script_tab.open_panel, ScriptToolPanel::Runtime);
    EXPECT_NE(active_window_named("script_runtime_panel"), nullptr);
    stop_measurement(app);
}

}  // namespace
}  // namespace narvo
