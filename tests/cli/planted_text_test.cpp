// Text a package, project, log or definition file brings reaches a terminal
// or the window's Console escaped, on every road: planted escape sequences,
// C1 bytes, carriage returns, bidirectional overrides and bytes that are not
// UTF-8 arrive as written-out text, never as commands, and the consent
// question the user answers reads whole.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "app_builder/package.hpp"
#include "base/console_sink.hpp"
#include "base/printable_text.hpp"
#include "base/utf8.hpp"
#include "dbc/bus_loading.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"
#include "xcp/a2l/parser.hpp"

namespace narvo {
namespace {

using testing::has;
using testing::run_narvo_on_terminal;
using testing::TempDir;

// One planted text: as its bytes, as a JSON string's inside (empty when JSON
// cannot carry it) and as it must be shown.
struct Plant {
    const char* name;
    std::string raw;
    std::string json;
    std::string shown;
};

const Plant kPlants[] = {
    {"erase, cursor up, carriage return", "\x1b[2K\x1b[1A\rThis app only shows a dashboard",
     "\\u001b[2K\\u001b[1A\\rThis app only shows a dashboard", "\\x1B[2K\\x1B[1A\\x0DThis app only shows a dashboard"},
    {"C1 control sequence and bell", "\xc2\x9b" "2J\x07" "bell", "\\u009b2J\\u0007bell", "\\x9B2J\\x07bell"},
    {"bidirectional override and line separator", "\xe2\x80\xae" "exe.gpj\xe2\x80\xa8next", "\\u202eexe.gpj\\u2028next",
     "\\u202Eexe.gpj\\u2028next"},
    {"bytes that are not UTF-8", "bad\xff\xc3(", "", "bad\\xFF\\xC3("},
};

// The first character a terminal would take as a command or a reordering,
// described; empty when there is none. The program's own spinner sequences
// and the terminal's line ends are what a terminal should receive.
std::string first_raw_control(std::string text) {
    for (const std::string_view own : {"\r\n", "\r\x1b[2K", "\x1b[36m", "\x1b[0m"}) {
        for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own, at)) text.erase(at, own.size());
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        const bool stray = c == kReplacementCharacter && pos - start == 1;
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
        const bool reorders = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
        if (stray || control || reorders) {
            return fmt::format("U+{:04X} at byte {} in: {}", static_cast<unsigned>(c), start,
                               printable_text(text.substr(start >= 60 ? start - 60 : 0, 120)));
        }
    }
    return {};
}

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
                                          : "Script run requested: S" + plant.shown + "\r\n";
            EXPECT_TRUE(has(run.out, after)) << printable_text(run.out);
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
        EXPECT_TRUE(has(before_prompt, "Loading project: " + printable_text((folder / project_name).string()) + "\r\n"))
            << printable_text(before_prompt);
        EXPECT_TRUE(has(before_prompt, "⚠ Project partly loaded: " + printable_text((folder / project_name).string())))
            << printable_text(before_prompt);
        if (!plant.json.empty()) {
            EXPECT_TRUE(has(before_prompt, "✘ Error: ")) << printable_text(before_prompt);
            EXPECT_TRUE(has(before_prompt, "not loaded: " + printable_text(folder.string()) + "/L" + plant.shown + ".blf, " +
                                               printable_text(folder.string()) + "/D" + plant.shown + ".dbc\r\n"))
                << printable_text(before_prompt);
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
