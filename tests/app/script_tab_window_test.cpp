// The Script tab in the real window record, headless, with the simulator
// measuring: scripts armed from the tab run and stop themselves, the Runtime
// log fills, and the top panel names the armed scripts meanwhile. In the real
// window on a virtual display, scripts with one 20,000-term line in a
// 256 x 256 loop (on the simulator's frames and on a timer) end with the step
// budget while the window keeps drawing; the longest frame is printed.

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/top_panel.hpp"
#include "app/window/glfw_window.hpp"
#include "support/headless_window.hpp"
#include "support/scratch_folder.hpp"
#include "support/window_app.hpp"
#include "support/xvfb_window.hpp"
#include "views/script/edits.hpp"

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

// A value a script writes during one measurement stays readable after the
// stop, and the next measurement starts with the declared initial value.
TEST_F(ScriptTabWindow, EveryMeasurementStartsWithTheInitialValues) {
    const test::ScratchFolder dir;
    test::use_one_simulated_input(app, dir.path() / "temp");
    ScriptWorkspaceState& workspace = app.scripts.workspace;
    workspace.system_variables.push_back(SystemVariable{"gear", 2.0});
    ScriptItem setter;
    setter.name = "gear_setter";
    setter.enabled = setter.running = true;
    setter.sections_known = true;
    setter.source_msg_sig = "on message bus 1 0x100 {\n    set_sysvar(\"gear\", 5);\n}";
    setter.sync_sections();
    workspace.scripts.push_back(std::move(setter));
    workspace.sources_dirty = true;
    const auto gear = [&]() -> std::optional<double> {
        const SystemVariableValues values = copy_system_variables(workspace);
        const auto found = values.find("gear");
        return found == values.end() ? std::nullopt : std::optional<double>(found->second);
    };

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    EXPECT_EQ(gear(), 2.0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gear() != 5.0 && std::chrono::steady_clock::now() < give_up) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(gear(), 5.0) << "the script never ran";
    stop_measurement(app);
    idle();
    EXPECT_EQ(gear(), 5.0) << "the value written stays after the stop";

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    EXPECT_EQ(gear(), 2.0) << "the next measurement starts with the value of the last";
    stop_measurement(app);
}

class ScriptBudgetWindow : public test::XvfbWindowTest {};

ScriptItem long_line_script(std::string name, std::string header) {
    std::string sum = "1";
    for (int i = 1; i < 20'000; ++i) sum += " + 1";
    ScriptItem item;
    item.name = std::move(name);
    item.enabled = item.running = true;
    item.sections_known = true;
    const std::string block = header + " {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..256 {\n      x = " + sum +
                              ";\n    }\n  }\n}";
    (header.starts_with("on timer") ? item.source_timer : item.source_msg_sig) = block;
    return item;
}

TEST_F(ScriptBudgetWindow, LongLineScriptsEndWithTheBudgetWhileTheWindowDraws) {
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    ScriptWorkspaceState& workspace = app.scripts.workspace;
    workspace.scripts = {long_line_script("frames", "on message 0x100"), long_line_script("timer", "on timer 10ms")};
    using Clock = std::chrono::steady_clock;
    std::chrono::nanoseconds took{0}, longest{0};
    int measured_frames = 0;
    int frames_after_end = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    const auto ended = [&] {
        return !workspace.scripts[0].running && !workspace.scripts[1].running;
    };
    WindowTestHooks hooks;
    hooks.screenshot = dir_ / "last.png";  // frames are drawn without waiting for input
    hooks.frames = 1'000'000;              // an upper bound: the scripts' end or the deadline ends the run
    hooks.frame_time = [&](std::chrono::nanoseconds frame) { took = frame; };
    hooks.after_frame = [&](int frame) {
        if (frame == 5) start_measurement(app);
        if (frame <= 5) return;
        longest = std::max(longest, took);
        ++measured_frames;
        glfwPostEmptyEvent();
        if (ended()) ++frames_after_end;
        if (frames_after_end >= 20 || Clock::now() > give_up) {
            stop_measurement(app);
            app.exit_confirmed = true;
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        }
    };
    WindowOptions options;
    options.width = 1000;
    options.height = 700;
    ASSERT_EQ(run_analyzer_window(app, options, hooks), 0);
    ASSERT_TRUE(ended()) << workspace.status_text;
    const auto has_line = [&](std::string_view text) {
        return std::ranges::any_of(workspace.runtime_log, [&](const ScriptLogEntry& entry) { return entry.message == text; });
    };
    // Whichever bound comes first on this machine ends them: the steps or the processor time.
    const auto ended_by_a_bound = [&](std::string_view prefix) {
        return has_line(fmt::format("{}script step budget exceeded (100000 steps) at line 5", prefix)) ||
               has_line(fmt::format("{}script processor time bound exceeded (50 ms) at line 5", prefix));
    };
    EXPECT_TRUE(ended_by_a_bound("Runtime error: "));
    EXPECT_TRUE(ended_by_a_bound("Timer runtime error: "));
    std::printf("20,000-term scripts armed: %d frames, longest frame %.1f ms\n", measured_frames,
                std::chrono::duration<double, std::milli>(longest).count());
}

}  // namespace
}  // namespace narvo
