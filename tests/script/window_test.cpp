// Scripts in the window record on the simulator input (0x100 on bus 1 every
// 10 ms): the built-in CRC scripts end to end, frames sent by message, timer
// and stop blocks coming back into the frame list, and the script workspace
// travelling with the project file.

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "app/steps/measurement.hpp"
#include "app/project_flow.hpp"
#include "script/controls.hpp"
#include "script/stored_form.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Drives a headless window through whole script runs and checks what the user would see
// afterwards: listed frames, system variables, console lines and status text. The two simulator
// tests arm scripts by their index in the workspace, start the measurement, let window frames
// pass, stop it, and only then read the frame list. The project test starts no measurement; it
// saves the workspace to a file and loads it into fresh apps. The tests work on one shared `app`,
// with their files under the fixture's temporary directory.
class ScriptWindow : public HeadlessWindowBase {
protected:
    // The base set-up comes first, and the simulated input is then configured on `app` with this
    // fixture's directory.
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        test::use_one_simulated_input(app, root.path());
    }
    // Direction is part of the filter because received frames and the scripts' own sends share one
    // list. List order is kept, so index 0 is the earliest listed match.
    std::vector<CanFrame> listed(std::uint32_t id, bool rx) {
        const auto& list = app.measurement->store().frame_list;
        std::vector<CanFrame> out;
        for (const CanFrame& f : list.copy_range(0, list.size())) {
            if (f.id == id && f.is_rx == rx && f.bus == 1) out.push_back(f);
        }
        return out;
    }
    std::vector<std::string> console_texts() const {
        std::vector<std::string> out;
        for (const auto& line : app.console_lines) out.push_back(line.text);
        return out;
    }
    ScriptItem& script(std::size_t i) { return app.scripts.workspace.scripts[i]; }
    testing::TempDir root;
};

// Computes the expected CRC in a separate Python process, so the check does not lean on the CRC
// code it tests.
unsigned crcmod_j1850(const std::vector<std::uint8_t>& payload) {
    std::string hex;
    // Two digits for each byte, so 5 becomes "05"; `bytes.fromhex` needs whole pairs.
    for (const auto byte : payload) hex += fmt::format("{:02x}", byte);
    // crcmod takes its start value already XORed with `xorOut`, so `initCrc=0` with `xorOut=0xFF`
    // means a register that starts at 0xFF.
    const std::string command = fmt::format(
        "/usr/bin/python3 -c \"import crcmod; print(crcmod.mkCrcFun(0x11D, initCrc=0, rev=False, xorOut=0xFF)(bytes.fromhex('{}')))\"",
        hex);
    FILE* pipe = popen(command.c_str(), "r");
    // No 8-bit CRC can be 999, so a pipe that fails to open or prints no number makes the
    // comparison fail rather than match by chance.
    unsigned value = 999;
    if (pipe) {
        if (std::fscanf(pipe, "%u", &value) != 1) value = 999;
        pclose(pipe);
    }
    return value;
}

TEST_F(ScriptWindow, BuiltInCrcScriptsRunOnTheSimulator) {
    if (std::system("/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-crcmod is not installed";
    arm_script(app.scripts.workspace, 1);
    EXPECT_EQ(app.scripts.workspace.status_text, "crc_equation armed.");
    arm_script(app.scripts.workspace, 2);
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    // Both scripts end their own runs, so the wait finishes once neither is running; 5 s is only
    // the upper limit.
    ASSERT_TRUE(frames_until([&] { return !script(1).running && !script(2).running; }, 5s));
    stop_measurement(app);

    const auto frames = listed(0x100, true);
    ASSERT_GE(frames.size(), 11u);
    // Index 9 is the tenth received frame. Both CRC variables must match it although both counters
    // end at 11.
    const std::vector<std::uint8_t> tenth(frames[9].data().begin(), frames[9].data().end());
    const unsigned expected = crcmod_j1850(tenth);
    const auto values = copy_system_variables(app.scripts.workspace);
    EXPECT_EQ(values.at("crc_eq_val"), expected);
    EXPECT_EQ(values.at("crc_func_val"), expected);
    EXPECT_EQ(values.at("crc_eq_count"), 11);
    EXPECT_EQ(values.at("crc_func_count"), 11);

    const auto* history = app.signal_graphs.series.pushed_samples().find(SystemVariableId{"crc_func_count"});
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->size(), 12u);  // the seed at time 0, then ten writes and the final 11
    EXPECT_EQ((*history)[0].timestamp_us, 0u);
    const auto lines = console_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#1 [crc_func] Script stopped by stop;"), lines.end());
    for (const auto& line : app.console_lines) {
        if (line.text.find("[crc_") != std::string::npos) {
            EXPECT_EQ(line.level, ConsoleLevel::Script);
        }
    }
}

TEST_F(ScriptWindow, MessageTimerAndStopBlocksSendFrames) {
    ScriptItem item;
    item.name = "sender";
    item.sections_known = true;
    // Each block sends under its own identifier, so a listed frame shows which block sent it.
    item.source_start_stop = "on stop {\n  send_message(0x323, [0xEE]);\n}";
    item.source_timer = "on timer 10ms {\n  send_message(0x322, [1]);\n}";
    item.source_msg_sig = "on message rx 0x100 {\n  send_message(0x321, [frame_byte(0)]);\n}";
    // The default workspace holds three scripts, so this one lands at index 3, the index armed
    // below.
    app.scripts.workspace.scripts.push_back(item);
    app.scripts.workspace.sources_dirty = true;
    arm_script(app.scripts.workspace, 3);
    ASSERT_EQ(app.scripts.workspace.status_text, "sender armed.");
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    // The condition is never true, so the window runs for the full 400 ms. A 10 ms timer has room
    // for about 40 ticks in that time, and the check below asks for only 20.
    frames_until([] { return false; }, 400ms);
    // Read before the measurement stops, while the stop block has not yet run.
    EXPECT_EQ(app.scripts.workspace.status_text, "sender timer TX completed.");
    stop_measurement(app);

    const auto answers = listed(0x321, false);
    const auto received = listed(0x100, true);
    ASSERT_GE(answers.size(), 10u);
    // The message block copies byte 0 of the frame that triggered it, so the first answer must
    // carry the first received frame's byte.
    EXPECT_EQ(answers[0].data()[0], received[0].data()[0]);
    const auto ticks = listed(0x322, false);
    EXPECT_GE(ticks.size(), 20u);
    const auto last = listed(0x323, false);
    // Exactly one frame shows that the stop block ran once and that its send still reached the
    // list during the stop.
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].data_hex(), "EE");
    const auto lines = console_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#1 [sender] TX 0x323 Ch 1 [EE]"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "#1 [sender] Measurement not started"), lines.end());
}

TEST_F(ScriptWindow, WorkspaceTravelsWithTheProject) {
    const auto path = root.path() / "scripts.nrvfg";
    app.scripts.workspace.scripts[2].source_fn = "// edited";
    app.scripts.workspace.scripts[2].running = true;
    app.scripts.workspace.system_variables.push_back({"limit", 3.5});
    ASSERT_TRUE(save_project(app, path));

    // A fresh app, so the edited values can only have come from the file.
    AnalyzerApp other;
    load_project_into_app(other, path);
    ASSERT_EQ(other.scripts.workspace.scripts.size(), 3u);
    EXPECT_EQ(other.scripts.workspace.scripts[2].source_fn, "// edited");
    // Saved armed, the script loads disarmed until the user arms it again.
    EXPECT_FALSE(other.scripts.workspace.scripts[2].running);
    EXPECT_EQ(other.scripts.workspace.status_text, "Script runtime is not attached yet.");
    EXPECT_EQ(copy_system_variables(other.scripts.workspace).at("limit"), 3.5);

    // A bad workspace fails the load with the reader's message and keeps the open project.
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string good = "\"max_runtime_logs\": 500";
    const auto at = text.find(good);
    ASSERT_NE(at, std::string::npos);
    // A fraction where a whole number is expected makes the reader reject the type.
    text.replace(at, good.size(), "\"max_runtime_logs\": 10.5");
    const auto bad = root.path() / "bad.nrvfg";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load reads it.
    std::ofstream(bad) << text;
    const auto scripts_before = other.scripts.workspace.scripts.size();
    // Added in memory only: three scripts become four, and a load that replaced the workspace
    // would lose the extra one.
    other.scripts.workspace.scripts.push_back(ScriptItem{});
    load_project_into_app(other, bad);
    EXPECT_EQ(other.scripts.workspace.scripts.size(), scripts_before + 1);
    EXPECT_NE(other.console_lines.back().text.find("Failed to parse project file: invalid type"), std::string::npos)
        << other.console_lines.back().text;

    // A script stored armed that fails its check is disarmed with its error.
    auto stored = deserialize_script_workspace_text(R"({"scripts": [{"name": "x", "running": true, "source": "on start {\n  if(y) {\n  }\n}"}]})");
    ASSERT_TRUE(stored);
    other.scripts.workspace = std::move(*stored);
    ASSERT_TRUE(save_project(other, path));
    AnalyzerApp third;
    load_project_into_app(third, path);
    ASSERT_EQ(third.scripts.workspace.scripts.size(), 1u);
    EXPECT_FALSE(third.scripts.workspace.scripts[0].running);
    // The unsupported `if` is on the second line both of the whole source and of its start/stop
    // section, so both numbers are 2.
    EXPECT_EQ(third.scripts.workspace.scripts[0].error_text, "Line 2 (start/stop, line 2): unsupported statement 'if(y) {'.");
}

}  // namespace
}  // namespace narvo
