// Text a package, project, log or definition file brings reaches a terminal
// or the window's Console escaped, on every road: planted escape sequences,
// C1 bytes, carriage returns, bidirectional overrides and bytes that are not
// UTF-8 arrive as written-out text, never as commands, and the consent
// question the user answers reads whole.

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <functional>

#include "app/analyzer_app.hpp"
#include "app/dialogs/modal.hpp"
#include "app/log_loading.hpp"
#include "app/package_runner.hpp"
#include "app/project_flow.hpp"
#include "app_builder/labels.hpp"
#include "app_builder/package.hpp"
#include "base/console_sink.hpp"
#include "base/printable_text.hpp"
#include "base/quoted_name.hpp"
#include "base/utf8.hpp"
#include "dbc/bus_loading.hpp"
#include "dbc/sample_dbc.hpp"
#include "script/syntax_check.hpp"
#include "session/session_lock.hpp"
#include "support/asc_writer.hpp"
#include "support/log_test_support.hpp"
#include "support/planted_text.hpp"
#include "support/program_run.hpp"
#include "support/scoped_env.hpp"
#include "xcp/a2l/parser.hpp"

namespace narvo {
namespace {

using test::first_raw_control;
using test::kPlants;
using test::Plant;
using testing::has;
using testing::run_narvo;
using testing::run_narvo_on_terminal;
using testing::TempDir;

class PlantedText : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    }
    TempDir dir;
};

// A package's title, Log and WriteLog texts, widget text and script name,
// run on a terminal: every line is escaped and the question
// keeps its warning and its list of waiting actions.
TEST_F(PlantedText, TheAppRunnerWritesEveryPackageTextEscaped) {
    for (const Plant& plant : kPlants) {
        if (plant.json.empty()) continue;
        SCOPED_TRACE(plant.name);
        const std::string t = plant.json;
        const auto project = dir / "planted.nrvfg";
        std::ofstream(project) << fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000,
 "gui_app": {{"title": "T{0}", "widgets": [{{"id": 1, "name": "w", "kind": {{"Label": {{"text": "x"}}}}}}],
  "blocks": [{{"id": 100, "name": "start", "kind": "OnAppStart"}},
             {{"id": 101, "name": "log", "kind": {{"Log": {{"message": "L{0}"}}}}}},
             {{"id": 102, "name": "write", "kind": {{"Action": {{"action": {{"WriteLog": {{"message": "W{0}"}}}}}}}}}},
             {{"id": 103, "name": "text", "kind": {{"SetWidgetText": {{"widget_id": 1, "text": "X{0}"}}}}}},
             {{"id": 104, "name": "script", "kind": {{"Action": {{"action": {{"RunScript": {{"script_name": "S{0}"}}}}}}}}}}],
  "connections": [{{"from": 100, "to": 101}}, {{"from": 101, "to": 102}}, {{"from": 102, "to": 103}}, {{"from": 103, "to": 104}}]}}}})",
                                              t);
        for (const char* answer : {"n\r", "y\r"}) {
            const auto run = run_narvo_on_terminal({"app-run", "-p", project.string(), "--duration-ms", "100"}, "[y/N] ", answer);
            ASSERT_EQ(run.code, 0) << printable_text(run.out);
            EXPECT_EQ(first_raw_control(run.out), "") << answer;
            for (const std::string& line : {"Narvo Core Runner: T" + plant.shown + "\r\n", "L" + plant.shown + "\r\n",
                                            "W" + plant.shown + "\r\n", "Widget 1 text = X" + plant.shown + "\r\n"}) {
                EXPECT_TRUE(has(run.out, line)) << printable_text(line) << "\n" << printable_text(run.out);
            }
            const std::string question = "This app may transmit on Simulator Ch 1 (CAN 1). Allow?\r\n\r\nWaiting: Run script 'S" +
                                         plant.shown + "'.\r\nAllow this app to transmit CAN frames and start the measurement? [y/N] ";
            EXPECT_TRUE(has(run.out, question)) << printable_text(run.out);
            const std::string after = answer == std::string("n\r")
                                          ? "Hardware actions not allowed; dropped 1 waiting action(s): Run script 'S" + plant.shown + "'.\r\n"
                                          : "Script run requested: " + quoted_name("S" + plant.raw) + "\r\n";
            EXPECT_TRUE(has(run.out, after)) << printable_text(run.out);
        }
    }
}

// A long script name and a long project path are shown cut: the runner's
// "Script run requested" line and the command line's project lines quote them
// as a name is quoted, never whole.
TEST_F(PlantedText, LongNamesAndProjectPathsAreShownCut) {
    const std::string name(1'000'000, 'n');
    const auto project = dir / "long.nrvfg";
    std::ofstream(project) << fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000,
 "gui_app": {{"title": "T", "widgets": [],
  "blocks": [{{"id": 100, "name": "start", "kind": "OnAppStart"}},
             {{"id": 104, "name": "script", "kind": {{"Action": {{"action": {{"RunScript": {{"script_name": "{0}"}}}}}}}}}}],
  "connections": [{{"from": 100, "to": 104}}]}}}})",
                                          name);
    const auto run = run_narvo_on_terminal({"app-run", "-p", project.string(), "--duration-ms", "100"}, "[y/N] ", "y\r");
    ASSERT_EQ(run.code, 0) << printable_text(run.out.substr(0, 2000));
    EXPECT_TRUE(has(run.out, "Script run requested: " + quoted_name(name) + "\r\n")) << printable_text(run.out.substr(0, 2000));
    EXPECT_LT(run.out.size(), 20'000u);

    std::filesystem::path folder = dir / "deep";
    for (int i = 0; i < 20; ++i) folder /= std::string(100, 'd');
    std::filesystem::create_directories(folder);
    const auto deep = folder / "project.nrvfg";
    std::ofstream(deep) << R"({"hardware_type": "Simulator", "baudrate": 500000})";
    const auto cli = run_narvo_on_terminal({"cli", "-p", deep.string()}, "Narvo CLI > ", "exit\r");
    EXPECT_TRUE(has(cli.out, "Loading project: " + quoted_name(deep.string()) + "\r\n")) << printable_text(cli.out);
    EXPECT_TRUE(has(cli.out, "Project fully loaded: " + quoted_name(deep.string()) + "\r\n")) << printable_text(cli.out);
    EXPECT_FALSE(has(cli.out, deep.string()));
}

// A name, path, argument or value a million characters long reaches no line
// whole: a project's DBC and log paths, a project value of the wrong type,
// REPL arguments and the command line's own are quoted cut, so every line
// the program prints stays within the cut and its own words.
TEST_F(PlantedText, EveryLineQuotingALongNameShowsItCut) {
    const std::string huge(1'000'000, 'n');
    // A command-line argument is at most 128 KiB long.
    const std::string argument(100'000, 'n');
    const auto paths = dir / "paths.nrvfg";
    std::ofstream(paths) << fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000, "log_paths": ["{0}.asc"],
 "dbc_paths": {{"1": "{0}.dbc"}}}})", huge);
    const auto typed = dir / "typed.nrvfg";
    std::ofstream(typed) << fmt::format(R"({{"hardware_type": "Simulator", "baudrate": "{0}"}})", huge);
    const auto plain = dir / "plain.nrvfg";
    std::ofstream(plain) << R"({"hardware_type": "Simulator", "baudrate": 500000})";
    const auto names = dir / "names.dbc";
    std::ofstream(names) << "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\nBO_ 256 M" << huge << ": 8 ECU\n SG_ S" << huge
                         << " : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    const auto frames = dir / "frames.asc";
    {
        test::AscWriter log(frames);
        log.frame(0.001, 1, 0x100, 1, 2);
    }
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Row> rows{
        {"a project's DBC and log paths", {"cli", "-p", paths.string()}, "status\nexit\n"},
        {"a project value of the wrong type", {"cli", "-p", typed.string()}, "exit\n"},
        {"a project's DBC path read for its App Builder package", {"app-pack", "-p", paths.string(), "-o", (dir / "p.nrvapp").string()}, ""},
        {"an unknown REPL command", {"cli", "-p", plain.string()}, "x" + huge + "\nexit\n"},
        {"REPL file arguments", {"cli", "-p", plain.string()},
         "dbc-load " + huge + "\npjt-load " + huge + "\nlog-load " + huge + "\nlog-export " + huge + "\nexit\n"},
        {"REPL option values", {"cli", "-p", plain.string()},
         "log-frames --dir " + huge + "\nlog-frames --id " + huge + "\nhelp " + huge + "\nlog-frames " + huge + "\nexit\n"},
        {"command-line file arguments", {"dbc", "-p", argument + ".dbc"}, ""},
        {"a command-line identifier", {"stats", "--log", argument + ".asc", "--dbc", argument + ".dbc", "--id", argument}, ""},
        {"command-line log and DBC paths", {"stats", "--log", argument + ".asc", "--dbc", argument + ".dbc"}, ""},
        {"a command-line value", {"export", "--input", plain.string(), "--output", argument + ".asc", "--format", argument}, ""},
        {"a command-line subcommand", {"x" + argument}, ""},
        {"a DBC's message names listed", {"dbc", "-p", names.string()}, ""},
        {"a DBC's signal names in the statistics", {"stats", "--log", frames.string(), "--dbc", names.string()}, ""},
    };
    // The longest line of the program's own words around one quoted name.
    constexpr std::size_t kLongestOwnWords = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto run = run_narvo(row.args, row.input);
        std::size_t lines = 0;
        for (const std::string& stream : {run.out, run.err}) {
            for (std::size_t at = 0; at < stream.size();) {
                const std::size_t end = std::min(stream.find('\n', at), stream.size());
                EXPECT_LE(end - at, kQuotedNameCharacters * 4 + kLongestOwnWords)
                    << printable_text(std::string_view(stream).substr(at, 300));
                at = end + 1;
                ++lines;
            }
        }
        EXPECT_GT(lines, 0U);
        EXPECT_FALSE(has(run.out + run.err, std::string(200, 'n'))) << "a name printed whole";
    }
}

// The window's own lines quote a long name cut as the command line's do: the
// Console's project, DBC and A2L lines of a project whose DBC, NRVDBC and A2L
// paths are a million characters long or which lies in a deep folder, the script
// syntax check's messages and the App Builder's block and widget texts.
TEST_F(PlantedText, EveryWindowLineQuotingALongNameShowsItCut) {
    const std::string huge(1'000'000, 'n');
    // A script's source is checked up to 1 MiB; a path component holds 255 bytes.
    const std::string name(100'000, 'n');
    std::filesystem::path deep = dir / "deep";
    for (int i = 0; i < 20; ++i) deep /= std::string(100, 'n');
    std::filesystem::create_directories(deep);
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir / "state").string());
    const auto console_of = [](const AnalyzerApp& app) {
        std::vector<std::string> lines;
        for (const ConsoleEntry& line : app.console_lines) lines.push_back(line.text);
        return lines;
    };
    struct Row {
        const char* name;
        std::function<std::vector<std::string>()> lines;
        // How lines the row must give begin.
        std::vector<std::string> starts;
    };
    const std::vector<Row> rows{
        {"a project's DBC and NRVDBC paths",
         [&] {
             const auto project = dir / "paths.nrvfg";
             std::ofstream(project) << fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000,
 "dbc_paths": {{"1": "{0}.dbc"}}, "nrvdbc_paths": {{"1": "{0}.nrvdbc"}},
 "xcp_workspace": {{"sessions": [{{"id": "xcp_1", "name": "ECU", "a2l_path": "{0}.a2l", "transport": {{"channel": 1,
  "cro_id": 2016, "dto_id": 2024, "mode": "Classic", "max_cto": 8, "max_dto": 8, "timeout_ms": 500}}, "variables": []}}]}}}})", huge);
             AnalyzerApp app;
             load_project_into_app(app, project);
             return console_of(app);
         },
         {"Failed to load DBC: ", "NRVDBC file missing for Bus 1 and was ignored: ", "[XCP][ECU] A2L file not found: "}},
        {"a project in a deep folder, its DBC, NRVDBC and save",
         [&] {
             std::ofstream(deep / "body.dbc") << test_support::kSampleDbc;
             std::ofstream(deep / "body.nrvdbc") << R"({"version": 1, "dbc_file": "body.dbc", "categories": [], "messages": {}, "signals": {}})";
             std::ofstream(deep / "deep.nrvfg") << R"({"hardware_type": "Simulator", "baudrate": 500000, "dbc_paths": {"1": "body.dbc"}})";
             AnalyzerApp app;
             load_project_into_app(app, deep / "deep.nrvfg");
             (void)save_project(app, deep / "saved.nrvfg");
             load_project_into_app(app, deep / "missing.nrvfg");
             return console_of(app);
         },
         {"DBC loaded from ", "NRVDBC loaded from ", "Project loaded: ", "Project saved to ", "Project file not found: "}},
        {"script syntax messages",
         [&] {
             std::vector<std::string> lines;
             for (const std::string& source :
                  {"on start {\n  " + name + " = 1;\n}", "on start {\n  let v = " + name + "();\n}",
                   "on start {\n  set_sysvar(\"" + name + "\", 1);\n}", "on start {\n  " + name + " == 2;\n}",
                   "on start {\n  send_message(0x123, " + name + ");\n}", "on start {\n}\nfn " + name + "() {\n}\nfn " + name + "() {\n}",
                   "on start {\n  " + name + "();\n}\nfn " + name + "() {\n  " + name + "();\n}"}) {
                 lines.push_back(check_script_syntax(source, {}).value_or("accepted"));
             }
             return lines;
         },
         {"Line 2: unknown local variable", "Line 2: unknown function", "Line 2: unknown system variable",
          "Line 2: unsupported statement", "Line 2: Data must be an array", "Line 5: duplicate function",
          "Line 4: recursive function call"}},
        {"App Builder block and widget texts",
         [&] {
             GuiConditionBlock condition;
             condition.label = huge;
             GuiVariableBlock variable;
             variable.output = huge;
             std::vector<GuiBlock> blocks{{.id = 1, .name = huge, .kind = GuiLogBlock{huge}},
                                          {.id = 2, .name = "c", .kind = condition},
                                          {.id = 3, .name = "t", .kind = GuiSetWidgetText{.widget_id = 1, .text = huge}},
                                          {.id = 4, .name = "v", .kind = variable},
                                          {.id = 5, .name = "s", .kind = GuiActionBlock{GuiRunScriptAction{huge}}}};
             GuiWidget widget;
             widget.name = huge;
             std::vector<std::string> lines{gui_block_label(blocks, 1), gui_widget_badge(widget)};
             for (const GuiBlock& block : blocks) {
                 lines.push_back(gui_block_title(block));
                 lines.push_back(gui_block_caption(block.kind));
             }
             return lines;
         },
         {"Log (", "Set text: ", "Variable: ", "Run script: "}},
        {"logs loaded, failed and closed, a recording elsewhere, a typed path and a package in a deep folder",
         [&] {
             AnalyzerApp app;
             LoadFinished loaded;
             loaded.result = FrameList();
             loaded.paths = {deep / "names.asc"};
             apply_log_load_result(app, std::move(loaded));
             LoadFinished failed;
             failed.result = std::unexpected("Unsupported file format: " + (deep / "names.xyz").string());
             failed.paths = {deep / "names.xyz"};
             apply_log_load_result(app, std::move(failed));
             app.log_loading.loaded_log_paths = {deep / "names.asc"};
             close_loaded_log_for_measurement(app);
             std::ofstream(deep / "p.nrvapp") << R"({"app": {"blocks": []}})";
             (void)apply_app_package_hardware(app, deep / "p.nrvapp", false);
             std::vector<std::string> lines = console_of(app);
             lines.push_back(recorded_elsewhere_text(deep, 42));
             ModalDialogs::FileDialog dialog;
             dialog.path_field = (deep / "missing").string();
             (void)enter_typed_path(dialog);
             lines.push_back(dialog.path_note);
             return lines;
         },
         {"Loaded 0 frames (Error: 0) from ", "Failed to load log: Unsupported file format: ", "Closed the loaded log ",
          "App package loaded: ", quoted_name(deep.string()) + " is being recorded by another Narvo (process 42)",
          "No such file or folder: "}},
    };
    constexpr std::size_t kLongestOwnWords = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> lines = row.lines();
        for (const std::string& start : row.starts) {
            EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); }))
                << start << "\n" << printable_text(fmt::format("{}", fmt::join(lines, "\n")).substr(0, 3000));
        }
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), kQuotedNameCharacters * 4 + kLongestOwnWords) << printable_text(line.substr(0, 300));
            EXPECT_EQ(line.find(std::string(200, 'n')), std::string::npos) << printable_text(line.substr(0, 300));
        }
    }
}

// The JSON layer's "unknown variant" text quotes the file: the reader's
// message holds it escaped, and a package read by the runner fails with it so.
TEST_F(PlantedText, AnUnknownVariantIsQuotedEscaped) {
    for (const Plant& plant : kPlants) {
        if (plant.json.empty()) continue;
        SCOPED_TRACE(plant.name);
        const auto package = dir / "planted.nrvapp";
        const std::string text = fmt::format(R"({{"app": {{"blocks": [{{"id": 1, "name": "b", "kind": "K{}"}}]}}}})", plant.json);
        // The reader's own message is escaped, whoever shows it.
        const auto read = GuiAppPackage::from_json_text(text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(first_raw_control(read.error()), "");
        EXPECT_TRUE(has(read.error(), "unknown variant `K" + plant.shown + "`")) << printable_text(read.error());
        std::ofstream(package) << text;
        const auto run = run_narvo_on_terminal({"app-run", "-p", package.string()});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(first_raw_control(run.out), "");
        EXPECT_TRUE(has(run.out, "unknown variant `K" + plant.shown + "`")) << printable_text(run.out);
    }
}

// A project whose log and DBC paths hold the planted text, opened by the
// command line on a terminal: the spinner, its errors and the "partly
// loaded" line quote the paths escaped, as does the project's own path.
TEST_F(PlantedText, TheCommandLineQuotesAProjectsPathsEscaped) {
    for (const Plant& plant : kPlants) {
        SCOPED_TRACE(plant.name);
        const auto folder = dir / "p";
        std::filesystem::create_directories(folder);
        // Paths that JSON cannot carry arrive through the project's own name.
        const std::string project_name = "proj" + plant.raw + ".nrvfg";
        std::ofstream(folder / project_name) << (plant.json.empty() ? std::string(R"({"hardware_type": "Simulator", "baudrate": 500000, "log_paths": ["missing.blf"]})")
                                                                    : fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000, "log_paths": ["L{0}.blf"], "dbc_paths": {{"1": "D{0}.dbc"}}}})", plant.json));
        const auto run = run_narvo_on_terminal({"cli", "-p", (folder / project_name).string()}, "Narvo CLI > ", "exit\r");
        const std::size_t prompt = run.out.find("Narvo CLI > ");
        ASSERT_NE(prompt, std::string::npos) << printable_text(run.out);
        const std::string before_prompt = run.out.substr(0, prompt);
        EXPECT_EQ(first_raw_control(before_prompt), "");
        EXPECT_TRUE(has(before_prompt, "Loading project: " + quoted_name((folder / project_name).string()) + "\r\n"))
            << printable_text(before_prompt);
        EXPECT_TRUE(has(before_prompt, "⚠ Project partly loaded: " + quoted_name((folder / project_name).string())))
            << printable_text(before_prompt);
        if (!plant.json.empty()) {
            EXPECT_TRUE(has(before_prompt, "✘ Error: ")) << printable_text(before_prompt);
            EXPECT_TRUE(has(before_prompt, "not loaded: " + quoted_name((folder / ("L" + plant.raw + ".blf")).string()) + ", " +
                                               quoted_name((folder / ("D" + plant.raw + ".dbc")).string()) + "\r\n"))
                << printable_text(before_prompt);
        }
        std::filesystem::remove_all(folder);
    }
}

// The REPL quotes what a project, a typed line and a path bring escaped:
// "status" with the project's, the log's and the DBC's paths, the echo of an
// unknown command and "Export successful to {path}".
TEST_F(PlantedText, TheReplQuotesStatusUnknownCommandsAndExportsEscaped) {
    for (const Plant& plant : kPlants) {
        SCOPED_TRACE(plant.name);
        const auto folder = dir / "r";
        std::filesystem::create_directories(folder);
        const auto project = folder / ("proj" + plant.raw + ".nrvfg");
        {
            test::AscWriter log(folder / ("L" + plant.raw + ".asc"));
            log.frame(0.001, 1, 0x100, 1, 2);
        }
        std::ofstream(folder / ("D" + plant.raw + ".dbc")) << test_support::kSampleDbc;
        // Paths that JSON cannot carry arrive through the project's own name.
        std::ofstream(project) << (plant.json.empty() ? std::string(R"({"hardware_type": "Simulator", "baudrate": 500000})")
                                                     : fmt::format(R"({{"hardware_type": "Simulator", "baudrate": 500000, "log_paths": ["L{0}.asc"], "dbc_paths": {{"1": "D{0}.dbc"}}}})", plant.json));
        // Piped lines must be UTF-8: bytes that are not stay out of them.
        const bool typed = is_valid_utf8(plant.raw);
        const std::string word = "x" + plant.raw.substr(0, plant.raw.find(' '));
        const auto exported = folder / ("E" + plant.raw + ".asc");
        const std::string input = "status\n" + (typed ? word + "\nlog-export '" + exported.string() + "'\n" : std::string()) + "exit\n";
        const auto run = run_narvo({"cli", "-p", project.string()}, input);
        EXPECT_EQ(run.code, 0) << printable_text(run.out);
        EXPECT_EQ(first_raw_control(run.out), "");
        EXPECT_EQ(first_raw_control(run.err), "");
        EXPECT_TRUE(has(run.out, "Project: " + quoted_name(project.string()) + "\n")) << printable_text(run.out);
        if (!plant.json.empty()) {
            EXPECT_TRUE(has(run.out, "Log: " + quoted_name((folder / ("L" + plant.raw + ".asc")).string()) + " (1 frames)\n"))
                << printable_text(run.out);
            EXPECT_TRUE(has(run.out, "DBC Bus 1: " + quoted_name((folder / ("D" + plant.raw + ".dbc")).string()) + "\n"))
                << printable_text(run.out);
            EXPECT_TRUE(has(run.out, "Export successful to " + quoted_name(exported.string()) + "\n")) << printable_text(run.out);
        }
        if (typed) {
            EXPECT_TRUE(has(run.out, "'" + printable_text(word) + "'")) << printable_text(run.out);
        }
        std::filesystem::remove_all(folder);
    }
}

// The window's Console keeps every line escaped, whoever pushes it (a DBC
// that cannot be read, a script's log(), an A2L file's include), and the
// A2L reader's own messages quote an include's name escaped.
TEST_F(PlantedText, TheConsoleAndTheA2lReaderKeepQuotedTextEscaped) {
    for (const Plant& plant : kPlants) {
        SCOPED_TRACE(plant.name);
        std::vector<ConsoleEntry> lines;
        std::uint64_t seen = 0;
        const ConsoleSink sink{lines, seen, 100};
        BusCatalogue buses;
        const std::string dbc = (dir / ("D" + plant.raw + ".dbc")).string();
        EXPECT_FALSE(load_dbc_for_bus(dbc, 1, buses, [&](ConsoleLevel level, const std::string& text) { sink.push(level, text); }));
        sink.push_at(ConsoleLevel::Script, "#1 [tick] " + plant.raw, "12:00:00");

        const auto a2l = dir / "main.a2l";
        std::ofstream(a2l, std::ios::binary) << "ASAP2_VERSION 1 71\n/include \"I" << plant.raw << ".a2l\"\n";
        const auto parsed = parse_a2l(a2l);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(first_raw_control(parsed.error()), "");
        // The A2L reader reads a file that is not UTF-8 in another encoding and takes a carriage return as a line end.
        if (is_valid_utf8(plant.raw) && plant.raw.find('\r') == std::string::npos) {
            EXPECT_TRUE(has(parsed.error(), "Failed to resolve A2L file " + printable_text(dir.path().string()) + "/I" + plant.shown + ".a2l"))
                << printable_text(parsed.error());
        }
        sink.push(ConsoleLevel::Error, parsed.error());

        ASSERT_EQ(lines.size(), 3U);
        for (const ConsoleEntry& line : lines) EXPECT_EQ(first_raw_control(line.text), "");
        EXPECT_TRUE(has(lines[0].text, "Failed to load DBC: ")) << lines[0].text;
        EXPECT_TRUE(has(lines[0].text, "D" + plant.shown + ".dbc")) << lines[0].text;
        EXPECT_EQ(lines[1].text, "#1 [tick] " + plant.shown);
    }
}

}  // namespace
}  // namespace narvo
