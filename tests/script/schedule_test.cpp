// The schedule's rows: several scripts, each near its block budget, on the
// runtime's own road under an injected processor clock. Each row counts the
// runs, the lines and the counters its blocks leave, never wall time: every
// armed script runs within (number of scripts + 1) updates, no block's
// effects appear twice or without its end, a script's blocks of one frame run
// all or none, the stop's bound reaches every
// script's first stop block, a measurement started while blocks of the last
// one are due runs none of them, and a script deleted while blocks are due
// leaves the others' in their place. A generated row interleaves the
// scripts' turns with the window's other work: none of it is charged to them.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "recording_host.hpp"
#include "script/budget.hpp"
#include "script/runtime.hpp"
#include "script_test_support.hpp"

namespace narvo {
namespace {

using test::RecordingHost;

// About 77,000 steps: near the block budget, far under it.
constexpr const char* kNearBudget = "for i in 0..150 {\n  for j in 0..256 {\n    let x = 1;\n  }\n}";
// About 8,000 steps: under the moving clock below some 31 readings, within
// the processor-time bound of a block alone and more than half an update's.
constexpr const char* kNearTimeBound = "for i in 0..16 {\n  for j in 0..250 {\n    let x = 1;\n  }\n}";

// A processor clock that moves 1 ms each time it is read.
std::chrono::nanoseconds schedule_clock_now{};
std::chrono::nanoseconds schedule_moving_clock() {
    schedule_clock_now += std::chrono::milliseconds(1);
    return schedule_clock_now;
}

std::string script_name(std::size_t k) { return fmt::format("s{}", k); }

// A block that counts its run in its own system variable and logs its name
// and run once it has done its work.
std::string counted_block(const std::string& header, const std::string& tag, const std::string& variable,
                          const std::string& work = kNearBudget) {
    return fmt::format("{} {{\n  set_sysvar(\"{}\", get_sysvar(\"{}\") + 1);\n{}\n  log(\"{}\");\n}}", header, variable,
                       variable, work, tag);
}

struct Road {
    ScriptEngine engine;
    RecordingHost host;

    Road(std::vector<ScriptItem> scripts, std::vector<SystemVariable> variables,
         std::chrono::nanoseconds (*clock)() = test::still_processor_clock) {
        engine.workspace = ScriptWorkspaceState{};
        engine.workspace.scripts = std::move(scripts);
        engine.workspace.system_variables = std::move(variables);
        engine.runtime.schedule.clock = clock;
        reset_system_variable_store(engine.workspace);
    }
    double value(const std::string& name) { return copy_system_variables(engine.workspace)[name]; }
    // The lines that end with `text`: a block's log line, or the whole of a runtime line.
    std::size_t lines_with(const std::string& text) const {
        return static_cast<std::size_t>(std::ranges::count_if(host.console, [&](const std::string& line) { return ends(line, text); }));
    }
    std::ptrdiff_t first_line_with(const std::string& text, std::size_t from = 0) const {
        for (std::size_t i = from; i < host.console.size(); ++i) {
            if (ends(host.console[i], text)) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    static bool ends(const std::string& line, const std::string& text) {
        return line == text || line.ends_with("] " + text);
    }
};

ScriptItem armed_item(std::string name, std::string start_stop, std::string msg_sig) {
    ScriptItem item;
    item.name = std::move(name);
    item.enabled = item.running = true;
    item.sections_known = true;
    item.source_start_stop = std::move(start_stop);
    item.source_msg_sig = std::move(msg_sig);
    item.sync_sections();
    return item;
}

std::vector<SystemVariable> counters(std::size_t scripts) {
    std::vector<SystemVariable> variables;
    for (std::size_t k = 0; k < scripts; ++k) variables.push_back({fmt::format("c{}", k), 0.0});
    return variables;
}

enum class RowKind { Frames, Starts };

// Four start blocks doing `work`: a script's own blocks wait behind none of another's.
std::string starts_of(const std::string& tag, const std::string& counter, const std::string& work) {
    std::string text;
    for (int k = 0; k < 4; ++k) text += counted_block("on start", tag, counter, work) + "\n\n";
    return text;
}

// Each row's scripts near the step budget under a still clock, or near the
// processor-time bound under the moving one: the steps or the time run out.
TEST(ScriptSchedule, EveryScriptNearItsBudgetRunsWithinItsNumberPlusOneUpdatesAndNoBlockRunsTwice) {
    for (const std::size_t scripts : {std::size_t{2}, std::size_t{8}, std::size_t{50}}) {
        for (const RowKind kind : {RowKind::Frames, RowKind::Starts}) {
            for (const bool moving_clock : {false, true}) {
                SCOPED_TRACE(fmt::format("{} scripts, {} blocks{}", scripts, kind == RowKind::Frames ? "message" : "start",
                                         moving_clock ? ", processor clock moving" : ""));
                const std::string work = moving_clock ? kNearTimeBound : kNearBudget;
                std::vector<ScriptItem> items;
                for (std::size_t k = 0; k < scripts; ++k) {
                    const std::string counter = fmt::format("c{}", k);
                    const std::string tag = script_name(k) + " ran";
                    items.push_back(kind == RowKind::Frames
                                        ? armed_item(script_name(k), "", counted_block("on message 0x1", tag, counter, work))
                                        : armed_item(script_name(k), starts_of(tag, counter, work), ""));
                }
                Road road(std::move(items), counters(scripts), moving_clock ? schedule_moving_clock : test::still_processor_clock);
                const CanFrame frame = new_can_frame(0x1, std::vector<std::uint8_t>{1, 2}, 1);
                std::vector<std::size_t> first_run(scripts, 0);
                const std::size_t updates = scripts + 1;
                for (std::size_t update = 1; update <= updates; ++update) {
                    step_script_runtime(road.engine, road.host);
                    if (kind == RowKind::Frames) {
                        for (int i = 0; i < 4; ++i) feed_frame_to_scripts(road.engine, road.host, frame);
                        end_script_frames(road.engine);
                    }
                    // Every update stays within its steps and one block past them.
                    EXPECT_LE(road.engine.runtime.schedule.update_steps_used,
                              kScriptUpdateStepBudget + kScriptBlockStepBudget + 64 * kScriptStepsPerCompiledLine);
                    for (std::size_t k = 0; k < scripts; ++k) {
                        if (first_run[k] == 0 && road.value(fmt::format("c{}", k)) > 0) first_run[k] = update;
                    }
                }
                for (int update = 0; update < 1000 && !road.engine.runtime.schedule.due.empty(); ++update) {
                    step_script_runtime(road.engine, road.host);
                }
                step_script_runtime(road.engine, road.host);
                for (std::size_t k = 0; k < scripts; ++k) {
                    const std::string counter = fmt::format("c{}", k);
                    EXPECT_NE(first_run[k], 0u) << script_name(k) << " never ran in " << updates << " updates";
                    EXPECT_TRUE(road.engine.workspace.scripts[k].running) << road.engine.workspace.status_text;
                    // Each run counted once, and each ended: no effect twice, none without its block's end.
                    const auto runs = static_cast<std::size_t>(road.value(counter));
                    EXPECT_EQ(road.lines_with(script_name(k) + " ran"), runs) << script_name(k);
                    if (kind == RowKind::Starts) {
                        EXPECT_EQ(runs, 4u) << script_name(k);
                    }
                }
            }
        }
    }
}

TEST(ScriptSchedule, TheStopsBoundReachesEveryScriptsFirstStopBlock) {
    for (const std::size_t scripts : {std::size_t{2}, std::size_t{8}, std::size_t{50}}) {
        SCOPED_TRACE(fmt::format("{} scripts", scripts));
        std::vector<ScriptItem> items;
        // Two stop blocks near the budget each: together more than the stop's bound.
        for (std::size_t k = 0; k < scripts; ++k) {
            const std::string counter = fmt::format("c{}", k);
            std::string stops = counted_block("on stop", script_name(k) + " first", counter) + "\n\n" +
                                counted_block("on stop", script_name(k) + " second", counter);
            for (int extra = 0; extra < 10; ++extra) stops += "\n\n" + counted_block("on stop", script_name(k) + " later", counter);
            items.push_back(armed_item(script_name(k), stops, ""));
        }
        Road road(std::move(items), counters(scripts));
        step_script_runtime(road.engine, road.host);
        stop_scripts_for_measurement_end(road.engine, road.host);
        for (std::size_t k = 0; k < scripts; ++k) {
            EXPECT_EQ(road.lines_with(script_name(k) + " first"), 1u) << script_name(k) << "'s first stop block did not run in the stop";
        }
        // The rest run in the updates after the stop, each once.
        road.host.measuring_flag = false;
        for (int update = 0; update < 1000 && !road.engine.runtime.schedule.due.empty(); ++update) {
            step_script_runtime(road.engine, road.host);
        }
        EXPECT_TRUE(road.engine.runtime.schedule.due.empty());
        for (std::size_t k = 0; k < scripts; ++k) {
            EXPECT_EQ(road.lines_with(script_name(k) + " second"), 1u) << script_name(k);
            EXPECT_EQ(road.value(fmt::format("c{}", k)), 12.0) << script_name(k);
        }
    }
}

// Two measurements: the second starts while stop blocks of the first are due.
TEST(ScriptSchedule, AMeasurementStartedWhileTheLastOnesBlocksAreDueRunsNoneOfThem) {
    std::string stops;
    for (int k = 0; k < 80; ++k) stops += counted_block("on stop", "stopping", "c0") + "\n\n";
    stops += counted_block("on start", "starting", "c1", "");
    Road road({armed_item("m", stops, "")}, counters(2));
    step_script_runtime(road.engine, road.host);
    ASSERT_EQ(road.lines_with("starting"), 1u);
    stop_scripts_for_measurement_end(road.engine, road.host);
    ASSERT_FALSE(road.engine.runtime.schedule.due.empty()) << "the stop's bound must leave blocks for this row";
    EXPECT_EQ(road.engine.workspace.status_text, "Stop blocks of the stopped measurement still run.");
    road.host.measuring_flag = false;
    step_script_runtime(road.engine, road.host);
    const std::size_t stopped_before = road.lines_with("stopping");
    const std::size_t due_blocks = 80 - stopped_before;
    ASSERT_GT(due_blocks, 0u);
    // The new measurement: its start block runs at once; not one block of the last one runs inside it.
    road.host.measuring_flag = true;
    const std::size_t lines_before = road.host.console.size();
    step_script_runtime(road.engine, road.host);
    for (int update = 0; update < 100; ++update) step_script_runtime(road.engine, road.host);
    EXPECT_EQ(road.lines_with("stopping"), stopped_before);
    EXPECT_EQ(road.lines_with("starting"), 2u);
    const std::string dropped = fmt::format("{} stop blocks of the last measurement not run", due_blocks);
    const auto dropped_at = road.first_line_with(dropped);
    ASSERT_GE(dropped_at, static_cast<std::ptrdiff_t>(lines_before)) << dropped;
    EXPECT_LT(dropped_at, road.first_line_with("starting", lines_before));
}

TEST(ScriptSchedule, AScriptDeletedWhileBlocksAreDueLeavesTheOthersBlocksInTheirPlace) {
    const auto starts = [](const std::string& name, const std::string& counter) {
        std::string text;
        for (int k = 0; k < 6; ++k) text += counted_block("on start", fmt::format("{} block {}", name, k), counter) + "\n\n";
        return text;
    };
    Road road({armed_item("gone", starts("gone", "c0"), ""), armed_item("kept", starts("kept", "c1"), "")}, counters(2));
    step_script_runtime(road.engine, road.host);
    ASSERT_FALSE(road.engine.runtime.schedule.due.empty());
    const std::size_t gone_ran = static_cast<std::size_t>(road.value("c0"));
    ASSERT_LT(gone_ran, 6u);
    // Deleted as the Script tab deletes it.
    road.engine.workspace.scripts.erase(road.engine.workspace.scripts.begin());
    road.engine.workspace.sources_dirty = true;
    for (int update = 0; update < 20; ++update) step_script_runtime(road.engine, road.host);
    EXPECT_TRUE(road.engine.runtime.schedule.due.empty());
    for (int k = 0; k < 6; ++k) EXPECT_EQ(road.lines_with(fmt::format("kept block {}", k)), 1u) << "block " << k;
    EXPECT_EQ(road.value("c1"), 6.0);
    EXPECT_EQ(road.lines_with(fmt::format("{} stop blocks of the last measurement not run", 6 - gone_ran)), 1u);
}

// A light script ahead of a block that alone takes more than the time bound:
// the block ends its script, once, and a block that fits runs whole.
TEST(ScriptSchedule, ABlockRunsWholeOrEndsItsScriptWhateverRanBeforeIt) {
    Road frames({armed_item("light", "", "on message 0x1 {\n  let y = 1;\n}"),
                 armed_item("whole", "", counted_block("on message 0x1", "whole done", "c0", kNearTimeBound))},
                counters(1), schedule_moving_clock);
    const CanFrame frame = new_can_frame(0x1, std::vector<std::uint8_t>{1}, 1);
    for (int update = 0; update < 6; ++update) {
        step_script_runtime(frames.engine, frames.host);
        for (int i = 0; i < 5; ++i) feed_frame_to_scripts(frames.engine, frames.host, frame);
        end_script_frames(frames.engine);
    }
    step_script_runtime(frames.engine, frames.host);
    EXPECT_TRUE(frames.engine.workspace.scripts[1].running) << frames.engine.workspace.status_text;
    EXPECT_GT(frames.value("c0"), 0.0);
    EXPECT_EQ(static_cast<double>(frames.lines_with("whole done")), frames.value("c0"));
    for (const std::string& line : frames.host.console) {
        if (line.starts_with("Scripts skipped ")) {
            EXPECT_NE(line.find("whole:"), std::string::npos) << line;
        }
    }

    Road starts({armed_item("light", "on start {\n  let y = 1;\n}", ""),
                 armed_item("B", "on start {\n  log(\"B start\");\n  set_sysvar(\"c0\", get_sysvar(\"c0\") + 1);\n" +
                                     std::string(kNearBudget) + "\n}", "")},
                counters(1), schedule_moving_clock);
    for (int update = 0; update < 10; ++update) step_script_runtime(starts.engine, starts.host);
    EXPECT_EQ(starts.lines_with("B start"), 1u);
    EXPECT_EQ(starts.value("c0"), 1.0);
    EXPECT_FALSE(starts.engine.workspace.scripts[1].running);
    EXPECT_TRUE(starts.engine.workspace.status_text.starts_with("B runtime error: script processor time bound exceeded"))
        << starts.engine.workspace.status_text;
}

// A script's blocks of one frame are one turn: its second message block and
// its signal block run with its first, though the first used up the script's
// share (a quarter of the update, three other scripts armed).
TEST(ScriptSchedule, AScriptsBlocksOfOneFrameRunAllOrNone) {
    constexpr const char* kDbc = "VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 EngineStatus: 8 ECU\n SG_ RPM : 0|16@1+ (1,0) [0|65535] \"rpm\" ECU\n";
    auto parsed = parse_dbc_text(kDbc);
    ASSERT_TRUE(parsed) << parsed.error();
    std::vector<ScriptItem> items = {armed_item("all", "", counted_block("on message 0x100", "message ran", "c0") + "\n\n" +
                                                          counted_block("on message 0x100", "second ran", "c2", "") + "\n\n" +
                                                          counted_block("on signal EngineStatus.RPM", "signal ran", "c1", ""))};
    for (std::size_t k = 0; k < 3; ++k) items.push_back(armed_item(script_name(k), "", "on message 0x200 {\n  let y = 1;\n}"));
    Road road(std::move(items), counters(3));
    road.host.databases = DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(*parsed, "engine.dbc", kDbc)}};
    const CanFrame frame = new_can_frame(0x100, std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}, 1);
    for (int update = 0; update < 3; ++update) {
        step_script_runtime(road.engine, road.host);
        for (int i = 0; i < 6; ++i) feed_frame_to_scripts(road.engine, road.host, frame);
        end_script_frames(road.engine);
    }
    step_script_runtime(road.engine, road.host);
    EXPECT_GT(road.value("c0"), 1.0);
    EXPECT_EQ(road.value("c0"), road.value("c1"));
    EXPECT_EQ(road.value("c0"), road.value("c2"));
}

// A processor clock read by the generated rows below: each reading finds
// 20 us more of script work, and the window's other work moves it on as well.
std::chrono::nanoseconds stretch_clock_now{};
std::chrono::nanoseconds stretch_clock() {
    stretch_clock_now += std::chrono::microseconds(20);
    return stretch_clock_now;
}

// What the window's thread does between stretches of script work.
enum class WindowTurn { ScriptStep, Drain, OtherWork };

// Any interleaving of the scripts' steps and drains with the window's other
// work (the other engines' steps, the drawing), up to 150 ms of it
// at a time: the update's time bound charges the scripts only their own work
// (their blocks and the frames they send), so light scripts hear every frame,
// send every frame they ask for, and no line says a frame was skipped.
RC_GTEST_PROP(ScriptScheduleProperty, TheWindowsOtherWorkIsChargedToNoScript, ()) {
    const std::size_t scripts = *rc::gen::inRange<std::size_t>(1, 4);
    const auto turns = *rc::gen::container<std::vector<std::pair<WindowTurn, int>>>(
        rc::gen::pair(rc::gen::element(WindowTurn::ScriptStep, WindowTurn::Drain, WindowTurn::OtherWork), rc::gen::inRange(1, 150)));
    std::vector<ScriptItem> items;
    for (std::size_t k = 0; k < scripts; ++k) {
        items.push_back(armed_item(script_name(k), "", fmt::format("on message 0x1 {{\n  set_sysvar(\"c{0}\", get_sysvar(\"c{0}\") + 1);\n  send_message(0x200, [{0}]);\n}}", k)));
    }
    Road road(std::move(items), counters(scripts), stretch_clock);
    const CanFrame frame = new_can_frame(0x1, std::vector<std::uint8_t>{1}, 1);
    step_script_runtime(road.engine, road.host);
    int fed = 0;
    for (const auto& [turn, amount] : turns) {
        switch (turn) {
            case WindowTurn::ScriptStep: step_script_runtime(road.engine, road.host); break;
            case WindowTurn::Drain:
                for (int i = 0; i < amount % 20 + 1; ++i, ++fed) feed_frame_to_scripts(road.engine, road.host, frame);
                end_script_frames(road.engine);
                break;
            case WindowTurn::OtherWork: stretch_clock_now += std::chrono::milliseconds(amount); break;
        }
    }
    step_script_runtime(road.engine, road.host);
    for (std::size_t k = 0; k < scripts; ++k) RC_ASSERT(road.value(fmt::format("c{}", k)) == static_cast<double>(fed));
    RC_ASSERT(road.host.transmitted.size() == scripts * static_cast<std::size_t>(fed));
    for (const std::string& line : road.host.console) RC_ASSERT(!line.starts_with("Scripts skipped "));
}

}  // namespace
}  // namespace narvo
