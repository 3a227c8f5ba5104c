// Projects in the command-line session: pjt-load brings the hardware
// settings, the logs (merged in time order) and the DBCs of a project file into
// the REPL; pjt-save writes the session back as a project.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "app_builder/package.hpp"
#include "cli/repl.hpp"
#include "cli/repl_grammar.hpp"
#include "cli/session.hpp"
#include "cli/shell_words.hpp"
#include "json/value.hpp"
#include "logfile/export.hpp"
#include "project/config.hpp"
#include "platform/read_file.hpp"
#include "project/file.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"
#include "support/scoped_env.hpp"
#include "project/tab_record.hpp"
#include "views/project_records.hpp"
#include "views/script/project_record.hpp"
#include "script/workspace.hpp"

namespace narvo {
namespace {

using testing::run_narvo;
using testing::TempDir;

using testing::has;

class CliProject : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
        std::filesystem::create_directories(dir / "logs");
        // Two logs whose times interleave; the frames at 2000 µs tie across files.
        write_log("logs/a.asc", {{1000, 0xA1}, {2000, 0xA2}, {3000, 0xA3}});
        write_log("logs/b.asc", {{1500, 0xB1}, {2000, 0xB2}});
        std::ofstream(dir / "one.dbc") << "VERSION \"\"\n\nBU_: ECU\n\nBO_ 161 First: 8 ECU\n SG_ Counter : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
        std::ofstream(dir / "two.dbc") << "VERSION \"\"\n\nBU_: ECU\n\nBO_ 177 Second: 8 ECU\n SG_ Level : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
    }
    void write_log(const std::string& name, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& frames) {
        std::vector<CanFrame> list;
        for (const auto& [time, id] : frames) {
            CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1}, 1);
            frame.timestamp_us = time;
            list.push_back(frame);
        }
        ASSERT_TRUE(export_frames_to_file(dir / name, list).has_value());
    }
    std::filesystem::path write_project(const std::string& name, const ProjectConfig& project) {
        const auto path = dir / name;
        EXPECT_TRUE(write_project_file(path, project).has_value());
        return path;
    }
    TempDir dir;
};

TEST_F(CliProject, LoadMergesLogsResolvesPathsAndSavesBack) {
    ProjectConfig project;
    project.schema_version = kProjectSchemaVersion;
    project.log_paths = {"logs/a.asc", "logs/b.asc"};  // relative to the project's folder, not the working folder
    project.dbc_paths = {{1, "one.dbc"}, {2, "two.dbc"}};
    project.hardware_type = HardwareType::Kvaser;
    project.protocol = CanProtocol::CanFd;
    project.baudrate = 250000;
    project.channel = 2;
    const auto path = write_project("first.nrvfg", project);

    ProjectConfig second;
    second.log_path = "missing.asc";  // the only log fails: the frames of the first project stay
    second.dbc_paths = {{1, "two.dbc"}, {3, "nowhere.dbc"}};
    const auto second_path = write_project("second.nrvfg", second);
    const auto copy = dir / "copy.nrvfg";

    const std::string script = "pjt-load " + path.string() + "\nframes --limit 10\nstatus\npjt-save " + copy.string() +
                               "\npjt-load " + second_path.string() + "\nstatus\npjt-s\n";
    const auto run = run_narvo({"cli"}, script);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_TRUE(has(out, "Loading project: " + path.string() + "\n✔ Project fully loaded: " + path.string() + "\n")) << out;
    // Time order across the files, the tie at 2000 µs in the order the project lists them.
    const auto at = [&](const std::string& id) { return out.find(" 0x" + id + " ["); };
    EXPECT_LT(at("A1"), at("B1"));
    EXPECT_LT(at("B1"), at("A2"));
    EXPECT_LT(at("A2"), at("B2"));
    EXPECT_LT(at("B2"), at("A3"));
    EXPECT_TRUE(has(out, "Project: " + path.string() + "\nLog: " + (dir / "logs/a.asc").string() + " (5 frames)\nDBC Bus 1: " +
                             (dir / "one.dbc").string() + "\nDBC Bus 2: " + (dir / "two.dbc").string()))
        << out;
    EXPECT_TRUE(has(out, "Hardware: Kvaser protocol=CanFd channel=2 bitrate=250000"));
    EXPECT_TRUE(has(out, "✔ Project saved to " + copy.string() + "\n"));

    // The second project: what failed is named, what loaded is kept, buses it leaves out keep their DBC.
    EXPECT_TRUE(has(out, "⚠ Project partly loaded: " + second_path.string() + " (0 of 1 log files, 1 of 2 DBC files); not loaded: " +
                             (dir / "missing.asc").string() + ", " + (dir / "nowhere.dbc").string() + "\n"))
        << out;
    EXPECT_TRUE(has(out, "Project: " + second_path.string() + "\nLog: " + (dir / "logs/a.asc").string() + " (5 frames)\nDBC Bus 1: " +
                             (dir / "two.dbc").string() + "\nDBC Bus 2: " + (dir / "two.dbc").string()))
        << out;
    EXPECT_TRUE(has(out, "✔ Project saved to " + second_path.string() + "\n"));

    auto saved = ProjectConfig::from_json_text(read_project_text(copy).value(), tab_key_reader());
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->schema_version, kProjectSchemaVersion);
    // Stored relative to the copy's folder, which holds them.
    EXPECT_EQ(saved->log_path, "logs/a.asc");
    EXPECT_EQ(saved->log_paths, std::vector<std::string>{"logs/a.asc"});
    EXPECT_EQ(saved->dbc_paths.at(2), "two.dbc");
    EXPECT_EQ(saved->hardware_type, HardwareType::Kvaser);
    EXPECT_EQ(saved->protocol, CanProtocol::CanFd);
    EXPECT_EQ(saved->baudrate, 250000u);
    EXPECT_TRUE(saved->hardware_channels.empty());
    // pjt-save without a path wrote back to the loaded project (the second one).
    auto rewritten = ProjectConfig::from_json_text(read_project_text(second_path).value(), tab_key_reader());
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->dbc_paths.size(), 2u);
}

// pjt-save after pjt-load writes what was loaded with the session's changes:
// every key the session does not hold keeps the file's value (the scripts,
// the aliases, the window, the hardware inputs while the session's settings
// are the project's); a hw-set change replaces the inputs by its settings.
TEST_F(CliProject, SaveAfterLoadKeepsEverythingTheSessionDoesNotHold) {
    ProjectConfig project;
    store_default_tab_records(project);
    project.schema_version = kProjectSchemaVersion;
    project.log_paths = {"logs/a.asc"};
    project.dbc_paths = {{1, "one.dbc"}};
    project.channel_aliases = {{1, "Powertrain"}};
    project.window_size = std::array<float, 2>{900.0F, 700.0F};
    project.hardware_type = HardwareType::Kvaser;
    project.baudrate = 250000;
    project.channel = 2;
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Kvaser;
    input.baudrate = 250000;
    input.physical_channel = 2;
    input.logical_bus = 1;
    input.name = "Powertrain";
    project.hardware_channels = {input};
    ScriptWorkspaceRecord scripts = ScriptWorkspaceState::make_default().record();
    scripts.scripts[0].name = "Kept script";
    store_tab_record(ScriptProjectRecord{scripts}, project);
    const auto path = write_project("mine.nrvfg", project);
    const auto original = json::parse(read_project_text(path).value());
    ASSERT_TRUE(original.has_value());

    const auto changed = dir / "changed.nrvfg";
    const auto run = run_narvo({"cli"}, "pjt-load " + path.string() + "\ndbc-load " + (dir / "two.dbc").string() +
                                            " 2\npjt-save\nhw-set --bitrate 125000\npjt-save " + changed.string() + "\n");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(has(run.out, "✔ Project saved to " + path.string() + "\n")) << run.out;
    const auto saved = json::parse(read_project_text(path).value());
    ASSERT_TRUE(saved.has_value());
    const std::set<std::string> session_keys = {"log_path", "log_paths", "dbc_paths"};
    for (const json::Member& member : original->as_object()) {
        if (session_keys.contains(member.key)) continue;
        const json::Value* written = saved->find(member.key);
        ASSERT_NE(written, nullptr) << member.key;
        EXPECT_EQ(*written, member.value) << member.key;
    }
    auto reread = ProjectConfig::from_json_text(read_project_text(path).value(), tab_key_reader());
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(reread->log_paths, std::vector<std::string>{"logs/a.asc"});
    EXPECT_EQ(reread->dbc_paths, (BusMap<std::string>{{1, "one.dbc"}, {2, "two.dbc"}}));

    auto after_hw_set = ProjectConfig::from_json_text(read_project_text(changed).value(), tab_key_reader());
    ASSERT_TRUE(after_hw_set.has_value()) << after_hw_set.error();
    EXPECT_EQ(after_hw_set->baudrate, 125000u);
    EXPECT_TRUE(after_hw_set->hardware_channels.empty());
    EXPECT_EQ(after_hw_set->channel_aliases, project.channel_aliases);
    EXPECT_EQ(after_hw_set->kept("script_workspace")->value, project.kept("script_workspace")->value);
}

// pjt-save in a session that loaded no project writes the Log Monitor's
// per-tab maps as empty objects, as the window's save does; a project that
// holds null there, as such saves wrote before, still loads.
TEST_F(CliProject, AFreshSessionWritesTheLogMonitorMapsAsObjects) {
    constexpr std::string_view kMaps[] = {"log_columns_map", "log_hidden_columns_map", "log_column_widths_map",
                                          "log_scroll_lines",  "log_filters",            "log_message_filters"};
    const auto path = dir / "fresh.nrvfg";
    const auto run = run_narvo({"cli"}, "pjt-save " + path.string() + "\n");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(has(run.out, "✔ Project saved to " + path.string() + "\n")) << run.out;
    auto saved = json::parse(read_project_text(path).value());
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    for (std::string_view key : kMaps) {
        const json::Value* map = saved->find(key);
        ASSERT_NE(map, nullptr) << key;
        ASSERT_TRUE(map->is_object()) << key << " is " << json::write_compact(*map);
        EXPECT_TRUE(map->as_object().empty()) << key;
    }
    ASSERT_TRUE(ProjectConfig::from_json_text(read_project_text(path).value(), tab_key_reader()).has_value());

    for (std::string_view key : kMaps) saved->set(key, json::Value());
    const auto older = dir / "older.nrvfg";
    std::ofstream(older) << json::write_pretty(*saved);
    const auto again = run_narvo({"cli"}, "pjt-load " + older.string() + "\n");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(has(again.out, "✔ Project fully loaded: " + older.string() + "\n")) << again.out;
}

// pjt-save in a session that loaded no project stores the tabs' default
// states as the window's save of a new project does; app-pack of that file
// packs the default scripts, as the window's Save Package would.
TEST_F(CliProject, AFreshSessionSavesTheTabsAsTheWindowsNewProjectDoes) {
    const auto window_path = dir / "window.nrvfg";
    {
        const test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
        const test::ScopedEnv state_home("XDG_STATE_HOME", (dir / "state").string());
        AnalyzerApp app;
        new_project(app);
        ASSERT_TRUE(save_project(app, window_path));
    }
    const auto path = dir / "fresh.nrvfg";
    const auto package_path = dir / "fresh.nrvapp";
    const auto run = run_narvo({"cli"}, "pjt-save " + path.string() + "\n");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(has(run.out, "✔ Project saved to " + path.string() + "\n")) << run.out;
    const auto window_saved = json::parse(read_project_text(window_path).value());
    const auto saved = json::parse(read_project_text(path).value());
    ASSERT_TRUE(window_saved.has_value() && saved.has_value());
    for (std::string_view key : {"tx_editor", "tx_editors", "script_workspace", "gui_app"}) {
        const json::Value* expected = window_saved->find(key);
        const json::Value* written = saved->find(key);
        ASSERT_NE(expected, nullptr) << key;
        ASSERT_NE(written, nullptr) << key;
        EXPECT_EQ(*written, *expected) << key << ": " << json::write_compact(*written);
    }

    // That file and a project without scripts alike pack the default scripts.
    std::vector<std::string> defaults;
    for (const ScriptItem& script : ScriptWorkspaceState::make_default().scripts) defaults.push_back(script.name);
    EXPECT_FALSE(defaults.empty());
    ProjectConfig without_scripts;
    without_scripts.schema_version = kProjectSchemaVersion;
    for (const auto& project : {path, write_project("without_scripts.nrvfg", without_scripts)}) {
        const auto packed = run_narvo({"app-pack", "-p", project.string(), "-o", package_path.string()});
        ASSERT_EQ(packed.code, 0) << packed.err;
        auto package = GuiAppPackage::from_json_text(platform::read_file_bytes(package_path).value());
        ASSERT_TRUE(package.has_value()) << package.error();
        ASSERT_TRUE(package->script_workspace.has_value()) << project;
        std::vector<std::string> names;
        for (const ScriptItem& script : package->script_workspace->scripts) names.push_back(script.name);
        EXPECT_EQ(names, defaults) << project;
    }
}

TEST_F(CliProject, UnreadableOrBrokenProjectChangesNothing) {
    std::ofstream(dir / "broken.nrvfg") << "{\"schema_version\": 12, \"log_path\": ";
    const auto run = run_narvo({"cli", "-l", (dir / "logs/b.asc").string()},
                               "pjt-load " + (dir / "broken.nrvfg").string() + "\npjt-load " + (dir / "none.nrvfg").string() +
                                   "\nstatus\npjt-save\n");
    ASSERT_EQ(run.code, 0);
    EXPECT_TRUE(has(run.out, "Error loading project: ")) << run.out;
    EXPECT_FALSE(has(run.out, "Project: "));
    EXPECT_TRUE(has(run.out, "Log: " + (dir / "logs/b.asc").string() + " (2 frames)"));
    EXPECT_TRUE(has(run.out, "Error saving project: No save path provided"));
}

TEST_F(CliProject, LogStreamSettingsWithARepeatedKeyFailTheLoad) {
    ASSERT_EQ(run_narvo({"cli"}, "pjt-save " + (dir / "saved.nrvfg").string() + "\n").code, 0);
    std::ifstream saved(dir / "saved.nrvfg");
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    const std::string stored = "\"playback_states\": null";
    const auto at = text.find(stored);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, stored.size(), "\"playback_states\": {\"1\": {\"speed\": 1, \"speed\": 2}}");
    std::ofstream(dir / "repeated.nrvfg") << text;
    const auto run = run_narvo({"cli"}, "pjt-load " + (dir / "repeated.nrvfg").string() + "\nstatus\n");
    ASSERT_EQ(run.code, 0);
    EXPECT_TRUE(has(run.out, "Error loading project: duplicate field `speed` at line")) << run.out;
    EXPECT_FALSE(has(run.out, "Project: "));
}

// Runs REPL lines in-process from a working folder; returns what they printed.
std::string run_in_folder(CliSession& session, const std::filesystem::path& folder, const std::vector<std::string>& lines) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    ::testing::internal::CaptureStdout();
    for (const std::string& line : lines) {
        const ReplParseOutcome parsed = parse_repl_words(split_shell_words(line).value_or(std::vector<std::string>{}));
        EXPECT_TRUE(parsed.command.has_value()) << line << ": " << parsed.message;
        if (parsed.command) run_repl_command(session, *parsed.command);
    }
    std::fflush(stdout);
    std::filesystem::current_path(before);
    return ::testing::internal::GetCapturedStdout();
}

// A project saved from the REPL names its log and DBC so that any later load
// finds them: paths typed relative to the working folder are stored relative
// to the project's folder when they lie inside it, absolute otherwise; a load
// and save from a third folder writes the same bytes again, round after round.
TEST_F(CliProject, ARoundTripFromAnotherFolderKeepsThePathsTheLoadFinds) {
    const auto a = dir / "A";
    const auto sub = dir / "B" / "sub";
    const auto c = dir / "C";
    for (const auto& folder : {a / "dbc", sub / "logs", c}) std::filesystem::create_directories(folder);
    std::filesystem::copy_file(dir / "logs" / "a.asc", sub / "logs" / "x.asc");
    std::filesystem::copy_file(dir / "one.dbc", a / "dbc" / "x.dbc");
    const auto project = sub / "p.nrvfg";

    CliSession first;
    const std::string saved = run_in_folder(first, a, {"log-load ../B/sub/./logs/x.asc", "dbc-load dbc/x.dbc 2",
                                                       "pjt-save ../B/sub/p.nrvfg"});
    ASSERT_TRUE(has(saved, "✔ Project saved to ../B/sub/p.nrvfg\n")) << saved;
    auto stored = ProjectConfig::from_json_text(read_project_text(project).value(), tab_key_reader());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(stored->log_path, "logs/x.asc");
    EXPECT_EQ(stored->log_paths, std::vector<std::string>{"logs/x.asc"});
    EXPECT_EQ(stored->dbc_paths, (BusMap<std::string>{{2, (a / "dbc" / "x.dbc").lexically_normal().string()}}));

    std::vector<std::string> rounds;
    for (int round = 0; round < 2; ++round) {
        CliSession session;
        const std::string out = run_in_folder(session, c, {"pjt-load ../B/sub/p.nrvfg", "status", "pjt-save"});
        EXPECT_TRUE(has(out, "✔ Project fully loaded: ../B/sub/p.nrvfg\n")) << out;
        EXPECT_TRUE(has(out, " (3 frames)\n")) << out;
        EXPECT_TRUE(has(out, "DBC Bus 2: ")) << out;
        rounds.push_back(platform::read_file_bytes(project).value());
    }
    EXPECT_EQ(rounds[1], rounds[0]);
    auto reread = ProjectConfig::from_json_text(rounds[1], tab_key_reader());
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(reread->log_paths, stored->log_paths);
    EXPECT_EQ(reread->dbc_paths, stored->dbc_paths);
}

// pjt-save never overwrites the bundled demo project, whether it saves back
// after pjt-load of the demo or names the demo in any spelling; another path
// saves a copy. The window refuses the same file by the same rule.
TEST(CliDemoProject, PjtSaveRefusesTheDemoAndSavesACopyElsewhere) {
    TempDir dir;
    std::filesystem::create_directories(dir / "samples");
    const auto demo = dir / "samples" / "demo_drive.nrvfg";
    ProjectConfig project;
    project.schema_version = kProjectSchemaVersion;
    ASSERT_TRUE(write_project_file(demo, project).has_value());
    const std::string before = platform::read_file_bytes(demo).value();
    struct InFolder {
        std::filesystem::path before = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
        ~InFolder() { std::filesystem::current_path(before); }
    } in_dir(dir.path());
    const auto run = [](CliSession& session, const std::vector<std::string>& words) {
        const ReplParseOutcome parsed = parse_repl_words(words);
        ASSERT_TRUE(parsed.command.has_value()) << parsed.message;
        run_repl_command(session, *parsed.command);
    };
    CliSession session;
    ::testing::internal::CaptureStdout();
    run(session, {"pjt-load", "samples/demo_drive.nrvfg"});
    run(session, {"pjt-save"});
    run(session, {"pjt-save", "samples/demo_drive.nrvfg"});
    run(session, {"pjt-save", demo.string()});
    run(session, {"pjt-save", "samples/../samples/demo_drive.nrvfg"});
    run(session, {"pjt-save", "copy.nrvfg"});
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string refusal =
        "Error saving project: The bundled Demo project cannot be overwritten. Give pjt-save another path to save a copy.\n";
    std::size_t refusals = 0;
    for (auto at = out.find(refusal); at != std::string::npos; at = out.find(refusal, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 4u) << out;
    EXPECT_EQ(platform::read_file_bytes(demo).value(), before);
    EXPECT_TRUE(has(out, "✔ Project saved to copy.nrvfg\n")) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "copy.nrvfg"));
}

}  // namespace
}  // namespace narvo
