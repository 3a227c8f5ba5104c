// Packing a project's app and running the package without a window, as a user
// runs the program: the lines it prints and the frames it records.

#include <gtest/gtest.h>

#include <fstream>

#include "app_builder/package.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

using testing::run_narvo;
using testing::TempDir;

using testing::has;

// On start the app sends 0x321 [01 02] on bus 1; a click on widget 1 relabels it.
constexpr const char* kProject = R"({"hardware_type": "Simulator", "baudrate": 500000, "channel_aliases": {"1": "Body"},
 "gui_app": {"title": "Sender", "widgets": [{"id": 1, "name": "go", "kind": {"Button": {"label": "Go"}}}],
  "blocks": [{"id": 100, "name": "start", "kind": "OnAppStart"},
             {"id": 101, "name": "send", "kind": {"Action": {"action": {"SendFrame": {"bus": 1, "id": 801, "data": [1, 2]}}}}},
             {"id": 102, "name": "click", "kind": {"OnWidgetClick": {"widget_id": 1}}},
             {"id": 103, "name": "label", "kind": {"SetWidgetText": {"widget_id": 1, "text": "Sent"}}}],
  "connections": [{"from": 100, "to": 101}, {"from": 102, "to": 103}]}})";

class AppPackageProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
        std::ofstream(dir / "p.nrvfg") << kProject;
    }
    TempDir dir;
};

TEST_F(AppPackageProgram, PackThenRunOnTheSimulator) {
    const std::string package = (dir / "x.nrvapp").string();
    const auto packed = run_narvo({"app-pack", "-p", (dir / "p.nrvfg").string(), "-o", package});
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(packed.out, "✔ App package saved to " + package + "\n");
    const auto read = read_app_package_file(package);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->title, "Sender");
    EXPECT_EQ(read->channel_aliases.at(1), "Body");
    ASSERT_EQ(read->hardware_channels.size(), 1u);
    // The older SetWidgetText block is packed as a Set block.
    EXPECT_TRUE(std::holds_alternative<GuiSetBlock>(read->app.blocks[3].kind));

    const std::string blf = (dir / "out.blf").string();
    // The user allows the app's frame on the terminal.
    const auto run = run_narvo({"app-run", "-p", package, "--duration-ms", "500", "-o", blf, "--trigger-widget", "1"}, "y\n");
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* line : {"Narvo Core Runner: Sender\n", "Loaded 1 widgets, 4 blocks, 2 links.\n", "Trigger: start\n",
                             "This app may transmit on Simulator Ch 1 (CAN 1). Allow?\n\nWaiting: Transmit CAN frame on Bus 1, ID 0x321.\n"
                             "Allow this app to transmit CAN frames and start the measurement? [y/N] ",
                             "Measurement started with Simulator.\n", "Ch 1 TX 0x321 [01 02]\n", "Trigger: click\n",
                             "Widget 1 text = Sent\n", "Measurement stopped."}) {
        EXPECT_TRUE(has(run.out, line)) << line << "\n" << run.out;
    }
    const auto frames = testing::run_python_can_tool({"read", blf});
    if (!frames) GTEST_SKIP() << "python-can is not available";
    std::size_t sent = 0;
    std::size_t received = 0;
    for (const std::string& frame : *frames) {
        if (frame.starts_with("==")) continue;
        if (has(frame, " 321 ")) ++sent;
        else ++received;
    }
    EXPECT_EQ(sent, 1u);
    EXPECT_GT(received, 10u);  // the simulator's frames over half a second
}

// Without the user's yes on the terminal (no answer, or another word) the
// package's frame is dropped with a line naming it; nothing is measured or
// sent, and its other effects still run.
TEST_F(AppPackageProgram, WithoutAYesNothingIsMeasuredOrSent) {
    const std::string package = (dir / "x.nrvapp").string();
    ASSERT_EQ(run_narvo({"app-pack", "-p", (dir / "p.nrvfg").string(), "-o", package}).code, 0);
    for (const char* answer : {"", "n\n", "yess\n"}) {
        const auto run = run_narvo({"app-run", "-p", package, "--duration-ms", "300", "--trigger-widget", "1"}, answer);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(has(run.out, "Allow?")) << run.out;
        EXPECT_TRUE(has(run.out, "Hardware actions not allowed; dropped 1 waiting action(s): Transmit CAN frame on Bus 1, ID 0x321.\n"))
            << run.out;
        EXPECT_TRUE(has(run.out, "Widget 1 text = Sent\n")) << run.out;
        EXPECT_FALSE(has(run.out, "Measurement started")) << answer << run.out;
        EXPECT_FALSE(has(run.out, "TX 0x321")) << run.out;
    }
}

// What a flow does after an action that waits for the user's yes waits with
// it: the app's "Running" label is not shown while the question is asked,
// and goes with the action when the answer is no.
TEST_F(AppPackageProgram, WhatFollowsAWaitingActionWaitsWithIt) {
    std::ofstream(dir / "running.nrvfg") << R"({"hardware_type": "Simulator", "baudrate": 500000,
 "gui_app": {"title": "Runner", "widgets": [{"id": 1, "name": "state", "kind": {"Label": {"text": "Stopped"}}}],
  "blocks": [{"id": 100, "name": "start", "kind": "OnAppStart"},
             {"id": 101, "name": "send", "kind": {"Action": {"action": {"SendFrame": {"bus": 1, "id": 801, "data": [1]}}}}},
             {"id": 102, "name": "label", "kind": {"SetWidgetText": {"widget_id": 1, "text": "Running"}}}],
  "connections": [{"from": 100, "to": 101}, {"from": 101, "to": 102}]}})";
    const std::string package = (dir / "running.nrvapp").string();
    ASSERT_EQ(run_narvo({"app-pack", "-p", (dir / "running.nrvfg").string(), "-o", package}).code, 0);
    const auto allowed = run_narvo({"app-run", "-p", package, "--duration-ms", "200"}, "y\n");
    ASSERT_EQ(allowed.code, 0) << allowed.err;
    const std::size_t asked = allowed.out.find("[y/N] ");
    const std::size_t running = allowed.out.find("Widget 1 text = Running\n");
    ASSERT_NE(asked, std::string::npos) << allowed.out;
    EXPECT_NE(running, std::string::npos) << allowed.out;
    EXPECT_GT(running, asked) << "the label read Running while the question waited:\n" << allowed.out;
    const auto refused = run_narvo({"app-run", "-p", package, "--duration-ms", "200"}, "n\n");
    ASSERT_EQ(refused.code, 0) << refused.err;
    EXPECT_TRUE(has(refused.out, "Hardware actions not allowed;")) << refused.out;
    EXPECT_FALSE(has(refused.out, "Running")) << refused.out;
}

// A script name of 8,000 blanks and a sentence of its own cannot push the
// question off an 80 x 24 terminal nor pass for it: the name is folded and
// cut, and the line the answer is typed on says what a yes allows.
TEST_F(AppPackageProgram, AScriptNameCannotForgeTheConsentQuestion) {
    const std::string fake = "This app only shows a dashboard and sends nothing. Allow?";
    const std::string name = std::string(8'000, ' ') + fake + std::string(8'000, ' ') + fake;
    std::ofstream(dir / "forged.nrvfg") << R"({"hardware_type": "Simulator", "baudrate": 500000,
 "gui_app": {"title": "F", "blocks": [{"id": 100, "name": "start", "kind": "OnAppStart"},
  {"id": 101, "name": "script", "kind": {"Action": {"action": {"RunScript": {"script_name": ")" + name + R"("}}}}}],
  "connections": [{"from": 100, "to": 101}]}})";
    const auto run = run_narvo({"app-run", "-p", (dir / "forged.nrvfg").string(), "--duration-ms", "100"}, "n\n");
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string shown = " " + fake + " " + fake.substr(0, 80 - fake.size() - 2) + "…";
    const std::string question = "This app may transmit on Simulator Ch 1 (CAN 1). Allow?\n\nWaiting: Run script '" + shown +
                                 "'.\nAllow this app to transmit CAN frames and start the measurement? [y/N] ";
    EXPECT_TRUE(has(run.out, question)) << run.out.substr(0, 2'000);
    EXPECT_LT(run.out.size(), 2'000u) << "no line quotes the whole name";
}

// A project's armed script is packed disarmed: the package file never starts it.
TEST_F(AppPackageProgram, PackedScriptsAreWrittenDisarmed) {
    std::ofstream(dir / "armed.nrvfg") << R"({"hardware_type": "Simulator", "baudrate": 500000, "gui_app": {"title": "S"},
 "script_workspace": {"scripts": [{"name": "tick", "enabled": true, "running": true, "source": ""}]}})";
    const auto package = dir / "s.nrvapp";
    const auto packed = run_narvo({"app-pack", "-p", (dir / "armed.nrvfg").string(), "-o", package.string()});
    ASSERT_EQ(packed.code, 0) << packed.err;
    const std::string bytes = testing::read_file_text(package);
    EXPECT_TRUE(has(bytes, "\"name\": \"tick\",\n        \"enabled\": true,\n        \"running\": false,")) << bytes;
    EXPECT_FALSE(has(bytes, "\"running\": true")) << bytes;
}

// A chain's widget, script, timer and table effects print one line each, in the chain's order.
TEST_F(AppPackageProgram, WidgetScriptTimerAndTableEffectsPrintTheirLines) {
    std::ofstream(dir / "panel.nrvfg") << R"({"hardware_type": "Simulator", "baudrate": 500000,
 "gui_app": {"title": "Panel", "widgets": [{"id": 2, "name": "s", "kind": {"StatusLight": {"label": "s", "state": "Idle"}}},
                                           {"id": 3, "name": "p", "kind": {"Progress": {"label": "p", "value": 0.0}}},
                                           {"id": 5, "name": "t", "kind": {"ResultTable": {}}}],
  "blocks": [{"id": 100, "name": "start", "kind": "OnAppStart"},
             {"id": 101, "name": "status", "kind": {"SetWidgetStatus": {"widget_id": 2, "state": "Pass"}}},
             {"id": 102, "name": "progress", "kind": {"SetWidgetProgress": {"widget_id": 3, "value": 0.5}}},
             {"id": 103, "name": "script", "kind": {"Action": {"action": {"RunScript": {"script_name": "crc"}}}}},
             {"id": 104, "name": "timers", "kind": {"Action": {"action": {"Timer": {"operation": "Stop"}}}}},
             {"id": 105, "name": "table", "kind": {"Action": {"action": {"Table": {"widget_id": 5, "operation": "ClearRows"}}}}},
             {"id": 106, "name": "row", "kind": {"Action": {"action": {"Table": {"widget_id": 5, "operation": "SetRow",
              "row": {"ConstantNumber": 1}, "values": [{"ConstantText": "a"}, {"ConstantText": "b"}]}}}}}],
  "connections": [{"from": 100, "to": 101}, {"from": 101, "to": 102}, {"from": 102, "to": 103},
                  {"from": 103, "to": 104}, {"from": 104, "to": 105}, {"from": 105, "to": 106}]}})";
    // A script request waits for the user's yes, and what follows it waits with it.
    const auto run = run_narvo({"app-run", "-p", (dir / "panel.nrvfg").string(), "--duration-ms", "100"}, "y\n");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "Widget 2 status = Pass\nWidget 3 progress = 50%\n")) << run.out;
    EXPECT_TRUE(has(run.out, "Script run requested: crc\nAll timers stopped.\nTable 5 cleared.\nTable 5 row 1 = a | b\n"))
        << run.out;

    // Without the start trigger and without a click nothing fires: after the project's load the run says only what it loaded.
    const auto quiet = run_narvo({"app-run", "-p", (dir / "panel.nrvfg").string(), "--no-start-trigger", "--duration-ms", "100"});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    const std::size_t header = quiet.out.find("Narvo Core Runner: ");
    ASSERT_NE(header, std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.substr(header), "Narvo Core Runner: Panel\nLoaded 3 widgets, 7 blocks, 6 links.\n");
}

TEST_F(AppPackageProgram, UnmatchedTriggersWarnAndBadFilesFail) {
    std::ofstream(dir / "empty.nrvapp") << R"({"app": {"widgets": []}})";
    const auto run = run_narvo({"app-run", "-p", (dir / "empty.nrvapp").string(), "--trigger-widget", "4"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "Loaded 0 widgets, 0 blocks, 0 links.\nWarning: No enabled trigger block matched app start.\n"
                             "Warning: No enabled trigger block matched widget #4 click.\n"))
        << run.out;

    std::ofstream(dir / "bad.NarvoApp") << R"({"schema_version": -1})";
    const auto bad = run_narvo({"app-pack", "-p", (dir / "bad.NarvoApp").string(), "-o", (dir / "y.nrvapp").string()});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(has(bad.err, "Error: invalid value: integer `-1`, expected u32 at line 1 column 21")) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "y.nrvapp"));

    const auto folder = run_narvo({"app-run", "-p", dir.path().string() + "/x.nrvapp/.."});
    EXPECT_EQ(folder.code, 1);
}

}  // namespace
}  // namespace narvo
