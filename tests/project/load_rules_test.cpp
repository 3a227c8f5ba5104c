/*
 * Checks what happens to a project between its file and its use. After parsing, the load rules
 * resolve paths against the project's folder, spread older single-value keys over the instances
 * and clean up out-of-range entries; the save rules go the other way, storing paths relative and
 * filling older keys from instance 1. The fingerprint test then separates the changes that count
 * from mere view state. The last tests work on real files in a temporary folder, one of them
 * killing a child process in the middle of a save.
 */
#include "project/load_rules.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "project/file.hpp"
#include "project/fingerprint.hpp"
#include "project/paths.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// A text that doesn't parse fails the test but doesn't stop it: the caller goes on with a default
// ProjectConfig.
ProjectConfig read(std::string_view text) {
    auto config = ProjectConfig::from_json_value(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
    return config.value_or(ProjectConfig{});
}

// A path is shortened only when it lies under the project's folder, compared by whole components:
// /project2 begins with the letters of /proj but is outside it. A bare p.nrvfg names no folder, so
// paths pass through unchanged both ways.
TEST(ProjectPaths, StoredFormAndResolution) {
    EXPECT_EQ(project_relative_path("/proj/dbc/a.dbc", "/proj/p.nrvfg"), "dbc/a.dbc");
    EXPECT_EQ(project_relative_path("/other/a.dbc", "/proj/p.nrvfg"), "/other/a.dbc");
    EXPECT_EQ(project_relative_path("/project2/a.dbc", "/proj/p.nrvfg"), "/project2/a.dbc");
    EXPECT_EQ(project_relative_path("rel/a.dbc", "/proj/p.nrvfg"), "rel/a.dbc");
    EXPECT_EQ(project_relative_path("/proj/a.dbc", "p.nrvfg"), "/proj/a.dbc");
    EXPECT_EQ(resolve_project_path("dbc/body.dbc", "/proj/car.nrvfg"), "/proj/dbc/body.dbc");
    EXPECT_EQ(resolve_project_path("/abs/body.dbc", "/proj/car.nrvfg"), "/abs/body.dbc");
    EXPECT_EQ(resolve_project_path("dbc/body.dbc", "car.nrvfg"), "dbc/body.dbc");
}

TEST(ProjectPaths, TemporaryLogsAndProjectExtension) {
    // The file name is matched without regard to case and may have more text after
    // current-session, but it must end in .nrvlog, which the .bak name doesn't.
    EXPECT_TRUE(is_temporary_log_path("/x/Current-Session.NRVLOG"));
    EXPECT_TRUE(is_temporary_log_path("/x/current-session-dev.nrvlog"));
    EXPECT_FALSE(is_temporary_log_path("/x/current-session.nrvlog.bak"));
    EXPECT_FALSE(is_temporary_log_path("/x/.."));
    std::optional<std::string> single = "/t/current-session.nrvlog";
    std::vector<std::string> list = {"/l/a.blf", "/t/current-session.nrvlog", "/l/b.asc"};
    strip_temporary_log_paths(single, list);
    EXPECT_FALSE(single);
    // The other logs keep their order.
    EXPECT_EQ(list, (std::vector<std::string>{"/l/a.blf", "/l/b.asc"}));
    EXPECT_EQ(with_project_extension("/d/report"), fs::path("/d/report.nrvfg"));
    EXPECT_EQ(with_project_extension("/d/report.json"), fs::path("/d/report.nrvfg"));
    EXPECT_EQ(with_project_extension("/d/report.NrvFg"), fs::path("/d/report.NrvFg"));
    // A leading dot is part of the name and starts no extension, so .plan gets one added, where
    // .json above was replaced.
    EXPECT_EQ(with_project_extension("/d/.plan"), fs::path("/d/.plan.nrvfg"));
}

TEST(ProjectLoadRules, OlderKeysFillEveryInstance) {
    ProjectConfig p = read(R"({"hardware_type": "Kvaser", "baudrate": 250000, "socketcan_interface": "can7",
        "dbc_path": "old.dbc", "dbc_paths": {"1": "dbc/body.dbc"}, "graph_layout_mode": "OverlayEach",
        "log_columns": [], "selected_signals": [[256, "Speed"]], "tx_editor": {"rows": []},
        "log_paths": ["logs/a.blf", "/t/current-session.nrvlog"],
        "graph_sidebar_widths": {"0": 300, "1": 0, "2": -5, "3": 250.5},
        "log_scroll_lines": {"0": 5, "1": 0, "2": 7, "3": 500},
        "log_message_filters": {"1": {"pass_messages": [{"bus": 1, "id": 2147483939, "name": "A"}, {"bus": 1, "id": 291, "name": "B"}]}},
        "playback_states": {"2": {"source_paths": ["l.blf"], "source_filters": [{"path": "f.blf"}]}}})");
    apply_project_load_rules(p, "/proj/car.nrvfg");
    // The older dbc_path becomes bus 0 beside the bus 1 entry already there, and both are resolved
    // against /proj.
    EXPECT_EQ(p.dbc_paths, (BusMap<std::string>{{0, "/proj/old.dbc"}, {1, "/proj/dbc/body.dbc"}}));
    EXPECT_EQ(p.log_paths, std::vector<std::string>{"/proj/logs/a.blf"});
    // The single graph_layout_mode is copied to eight instances.
    ASSERT_EQ(p.graph_layout_modes->size(), 8u);
    EXPECT_EQ(p.graph_layout_modes->at(8), GraphLayoutMode::OverlayEach);
    EXPECT_TRUE(p.log_columns_map->at(3).empty());
    // The file has no dark mode key at all, yet the instances are filled with false.
    EXPECT_EQ(p.graph_dark_modes->at(1), false);
    EXPECT_EQ(p.tx_editors->size(), 8u);
    // An older [id, name] pair gains bus 0 in front and, unlike the layout mode, goes to instance
    // 1 alone.
    EXPECT_EQ(json::write_compact(p.graph_selected_signals->at(1)), R"([[0,256,"Speed"]])");
    EXPECT_EQ(p.graph_selected_signals->size(), 1u);
    // Instance 0 is dropped here and in the scroll lines. A width of 0 or below is dropped too,
    // which leaves only 3.
    EXPECT_EQ(*p.graph_sidebar_widths, (InstanceMap<float>{{3, 250.5f}}));
    // Scroll lines are clamped where widths were dropped: 0 becomes 1 and 500 becomes 200.
    EXPECT_EQ(*p.log_scroll_lines, (InstanceMap<std::uint16_t>{{1, 1}, {2, 7}, {3, 200}}));
    const auto& pass = p.log_message_filters->at(1).pass_messages;
    // 2147483939 is 0x80000123 and 291 is 0x123. With the top bit removed both are the same id on
    // bus 1, so one entry is left, and the first, "A", wins.
    ASSERT_EQ(pass.size(), 1u);
    EXPECT_EQ(pass[0].id, 0x123u);
    EXPECT_EQ(pass[0].name, "A");
    // Paths inside the playback state are resolved as well, both in the plain list and in the
    // filter objects.
    EXPECT_EQ(json::write_compact(p.playback_states->at(2)), R"({"source_filters":[{"path":"/proj/f.blf"}],"source_paths":["/proj/l.blf"]})");
    // The file lists no channels, so one is built from the top-level hardware type and baud rate.
    ASSERT_EQ(p.hardware_channels.size(), 1u);
    EXPECT_EQ(p.hardware_channels[0].hardware_type, HardwareType::Kvaser);
    EXPECT_EQ(p.hardware_channels[0].baudrate, 250000u);
}

TEST(ProjectLoadRules, PresentNewerKeysWinEvenWhenEmpty) {
    ProjectConfig p = read(R"({"hardware_type": "UsbCom", "baudrate": 1, "graph_layout_mode": "OverlayEach",
        "graph_layout_modes": {}, "graph_selected_signals": {"2": [[300, "Rpm"]]}, "selected_signals": [[1, 2, "x"]]})");
    apply_project_load_rules(p, "p.nrvfg");
    // An empty map counts as present: graph_layout_mode must not fill it, or a cleared setting
    // would come back on the next load.
    EXPECT_TRUE(p.graph_layout_modes->empty());
    EXPECT_FALSE(p.graph_selected_signals->contains(1));
    // Pairs without a bus get bus 0 under the newer key too.
    EXPECT_EQ(json::write_compact(p.graph_selected_signals->at(2)), R"([[0,300,"Rpm"]])");
}

TEST(ProjectLoadRules, BookmarksAreCleaned) {
    json::Value list = json::Value::array();
    // The 30 negative times are dropped, which leaves 120 starting at 30.0, and 99 of those are
    // kept. Entries 40 and 41 therefore land at indexes 10 and 11.
    for (int i = 0; i < 150; ++i) list.push(json::Value(i < 30 ? -1.0 : double(i)));
    list.as_array()[40] = json::parse_value_tree(R"({"time_s": 40.0, "memo": ")" + std::string(60, 'a') + R"("})").value();
    list.as_array()[41] = json::parse_value_tree(R"({"time_s": 41.0, "memo": "가나다라마바사아자차카타파하가나다라마바사아"})").value();
    const json::Value cleaned = sanitize_graph_bookmarks(list);
    ASSERT_EQ(cleaned.as_array().size(), 99u);
    EXPECT_EQ(cleaned.as_array()[0], json::Value(30.0));
    EXPECT_EQ(cleaned.as_array()[10].find("memo")->as_string(), std::string(40, 'a'));
    // The memo has 22 syllables and keeps 20, at three UTF-8 bytes each, while the plain memo
    // above keeps 40 letters. That fits a limit of 40 columns with a Hangul syllable taking two; a
    // cut by bytes could also split a syllable.
    EXPECT_EQ(cleaned.as_array()[11].find("memo")->as_string().size(), 20u * 3u);
}

TEST(ProjectSaveRules, PathsStoredRelativeAndOlderKeysFromInstanceOne) {
    ProjectConfig p = read(R"({"hardware_type": "UsbCom", "baudrate": 1, "dbc_paths": {"1": "/proj/dbc/a.dbc", "2": "/d/a.dbc"},
        "graph_layout_modes": {"2": "OverlayEach"}, "log_paths": ["/proj/a.blf", "/t/current-session.nrvlog"],
        "tx_editors": {"1": {"rows": [1]}}})");
    // Set by hand so that the save rules have an older path to clear, as checked at the end.
    p.dbc_path = "legacy.dbc";
    apply_project_save_rules(p, "/proj/p.nrvfg");
    EXPECT_EQ(p.dbc_paths, (BusMap<std::string>{{1, "dbc/a.dbc"}, {2, "/d/a.dbc"}}));
    EXPECT_EQ(p.log_paths, std::vector<std::string>{"a.blf"});
    // Only instance 2 has a mode, so the older key doesn't take OverlayEach from it but gets
    // StackedLanes.
    EXPECT_EQ(p.graph_layout_mode, GraphLayoutMode::StackedLanes);
    EXPECT_EQ(json::write_compact(*p.tx_editor), R"({"rows":[1]})");
    EXPECT_EQ(p.schema_version, 12u);
    EXPECT_FALSE(p.dbc_path);
}

TEST(ProjectFingerprint, SipHashAndWhatCounts) {
    // SipHash-1-3 with a zero key, as the standard library of another language hashes bytes.
    EXPECT_EQ(siphash13(""), 0xd1fba762150c532cull);
    EXPECT_EQ(siphash13("hello world, narvo project fingerprint"), 0xf9f79adbeee516a3ull);
    const ProjectConfig base = read(R"({"hardware_type": "UsbCom", "baudrate": 1,
        "workspaces": [{"name": "W", "dock_state": {"rect": {"min": {"x": 1.0}}, "fraction": 0.5, "scroll": 3.0}}]})");
    const auto fp = project_fingerprint(base);
    // Each change is made to its own copy of base, so one case can't hide or cause the result of
    // another.
    const auto changed = [&](auto change) {
        ProjectConfig copy = base;
        change(copy);
        return project_fingerprint(copy) != fp;
    };
    EXPECT_FALSE(changed([](ProjectConfig& p) { p.window_size = std::array{1.0f, 2.0f}; }));
    EXPECT_FALSE(changed([](ProjectConfig& p) { p.gui_app_inspector_width = 5.0f; }));
    // Inside dock_state, rect and scroll are ignored whatever they hold: here rect even turns from
    // an object into a number. A changed fraction or workspace name does count, as the next two
    // cases show.
    EXPECT_FALSE(changed([](ProjectConfig& p) {
        p.workspaces->as_array()[0].find("dock_state")->set("rect", json::Value(7.0));
        p.workspaces->as_array()[0].find("dock_state")->set("scroll", json::Value(9.0));
    }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.workspaces->as_array()[0].find("dock_state")->set("fraction", json::Value(0.6)); }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.workspaces->as_array()[0].set("name", json::Value("Renamed")); }));
    // The swaps that used to go unnoticed: a bus's DBC, the logs, the single input.
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.dbc_paths[1] = "/other.dbc"; }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.log_paths.push_back("/a.blf"); }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.usb_com_port = "/dev/ttyUSB1"; }));
    // An entry for an instance counts even when its object is empty.
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.tx_editors = InstanceMap<json::Value>{{2, json::Value::object()}}; }));
}

TEST(ProjectFile, KilledBetweenWriteAndRenameLeavesThePreviousFile) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("narvo_project_kill_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "p.nrvfg";
    ProjectConfig first = read(R"({"hardware_type": "UsbCom", "baudrate": 1})");
    ASSERT_TRUE(write_project_file(path, first).has_value());
    const std::string before = platform::read_file_bytes(path).value();

    ProjectConfig second = first;
    // 1 << 20 is 1,048,576 bytes, so the new text is far larger than the file it would replace.
    second.channel_aliases[1] = std::string(1 << 20, 'x');  // a large write
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The callback kills the child inside write_file_atomically. SIGKILL can't be caught, so no
    // destructor or cleanup runs. Should the callback not be called, _exit ends the child before
    // it can run on into the parent's checks, and the signal check below fails.
    if (child == 0) {
        (void)platform::write_file_atomically(path, project_config_to_text(second), platform::FileAccess::Normal,
                                              platform::TargetLink::Follow,
                                              [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this check a child that ended normally, or failed early, could pass for the
    // interrupted save.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The project must still hold the old text byte for byte, not a part of the new one.
    EXPECT_EQ(platform::read_file_bytes(path).value(), before);
    auto reread = ProjectConfig::from_json_value(*read_project_text(path));
    ASSERT_TRUE(reread.has_value());
    // The next save replaces the stale temporary file and the project.
    ASSERT_TRUE(write_project_file(path, second).has_value());
    EXPECT_EQ(ProjectConfig::from_json_value(*read_project_text(path))->channel_aliases.at(1).size(), 1u << 20);
    // A finished save leaves no temporary file behind, not even the one from the killed child.
    EXPECT_FALSE(fs::exists(dir / "p.nrvfg.tmp"));
    fs::remove_all(dir);
}

TEST(ProjectFile, ReadRefusesWhatIsNoProjectText) {
    const fs::path dir = fs::temp_directory_path() / ("narvo_project_read_" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.nrvfg");
    // The byte 0xff can't occur in UTF-8. The temporary stream closes at the end of the statement,
    // so the bytes are written before the file is read.
    std::ofstream(dir / "bad.nrvfg") << "{\"a\": \"\xff\"}";
    // A folder is refused even though its name ends like a project file.
    EXPECT_FALSE(read_project_text(dir / "folder.nrvfg").has_value());
    EXPECT_EQ(read_project_text(dir / "bad.nrvfg").error(), "stream did not contain valid UTF-8");
    EXPECT_FALSE(read_project_text(dir / "missing.nrvfg").has_value());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace narvo
