/*
 * Drives an AnalyzerApp through the life of a project: save, load, New Project, start-up, the exit
 * question, update install and the return of temporary logs. The usual path is that one app is
 * changed and saved into a scratch folder, a fresh app loads the file, and the two are compared or
 * project_has_unsaved_changes is asked. The fixture keeps the settings in that folder, so what one
 * app records is what the next app of the same test starts from. Dialogs take two steps, an answer
 * and then deliver, and a further handle_close_request lets the window act on the answer. Log
 * loads finish later than the call that starts them, so tests settle them before they look at
 * frames.
 */
#include "app/project_flow.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/top_panel.hpp"
#include "app/buses.hpp"
#include "app/startup.hpp"
#include "app/window_port.hpp"
#include "app/window_steps.hpp"
#include "app_builder/document_json.hpp"
#include "dbc/sample_dbc.hpp"
#include "logfile/export.hpp"
#include "platform/read_file.hpp"
#include "project/file.hpp"
#include "project/paths.hpp"
#include "project/tab_record.hpp"
#include "session/paths.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "update/download.hpp"
#include "update/status.hpp"
#include "views/calibration/project_record.hpp"
#include "views/project_records.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/project_record.hpp"
#include "views/signal_graph/pushed_sources.hpp"
#include "project/settings.hpp"
#include "series/statistics.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/window_app.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Stands in for the real window: it hands the exit gate whatever viewport state a test sets and
// counts the closes the gate asks for. The other calls do nothing, so a refused close shows only
// as an unchanged count.
class ClosingWindow : public WindowPort {
public:
    // Public so that the fixture's close() can raise close_requested for one call; viewport()
    // hands out a copy of the value at that moment.
    ViewportInfo info;
    // Adds up over the life of the window. Where several apps share one window, the expected
    // numbers are running totals, not closes per app.
    int closes = 0;
    ViewportInfo viewport() const override { return info; }
    void cancel_close() override {}
    void close() override { ++closes; }
    void set_title(std::string_view) override {}
    void set_inner_size(float, float) override {}
    void set_outer_position(float, float) override {}
    void set_maximized(bool) override {}
    void set_fullscreen(bool) override {}
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    void request_repaint_for_new_data() override {}
};

// The layouts without the rectangles the dock computes while drawing (a
// never-drawn rectangle is stored with 0.0 coordinates).
std::vector<Workspace> without_rects(std::vector<Workspace> workspaces) {
    // The parameter is taken by value, so this edits a copy and the app that is being compared
    // keeps its own rectangles.
    for (auto& workspace : workspaces) {
        for (auto& surface : workspace.dock_state.surfaces) {
            // Both rectangles get the same neutral value on each node, so a later equality check
            // compares tabs, splits and names but not drawn geometry. It has to be applied to both
            // sides of the comparison.
            for (auto& node : surface.tree.nodes) node.rect = node.viewport = dock::Rect::nothing();
        }
    }
    return workspaces;
}

// `count` frames of `id` on bus 1 whose one data byte counts from 0, the first
// at `first_us`, `step_us` apart.
std::vector<CanFrame> counting_frames(std::uint32_t id, std::uint32_t count, std::uint64_t first_us, std::uint64_t step_us) {
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The cast keeps the low eight bits, so frame 256 would carry 0 again. The callers here
        // ask for 50 frames at most, which keeps each payload different.
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
        frames.push_back(new_can_frame(id, data, 1));
        // With first_us 1000 and step_us 100, frame 49 gets 1000 + 49 * 100 = 5900. The product is
        // formed in 64 bits because step_us is 64 bits wide.
        frames.back().timestamp_us = first_us + i * step_us;
    }
    return frames;
}

// Writes `frames` as the finished temporary log `session`.
void write_temporary_log(const fs::path& session, const std::vector<CanFrame>& frames) {
    // A failed ASSERT returns from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a log that was
    // not written.
    auto writer = LogSessionWriter::start(session, LogStorageSettings{}, 0);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->send_frames(frames).has_value());
    // Finishing comes after the frames are sent. Tests that need an interrupted log call this
    // helper and then put a session.lock file into the folder themselves.
    ASSERT_TRUE(writer->finish().has_value());
}

// Gives each test its own scratch folder and its own settings home. Apps built in the same test
// share that settings home, which is how the start-up tests pass the last project from one app to
// the next.
class ProjectFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the test body builds an app, so that settings.json is read and written under
        // the scratch folder's "config" and not in the home of whoever runs the tests.
        config_home_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
    }
    void TearDown() override {
        // Ends the override while the scratch folder still exists, since members are destroyed
        // only after TearDown.
        config_home_.reset();
    }
    // Compares whole lines, not parts of them. An expected text must therefore include the full
    // path and the punctuation, and a change of wording in the app has to be made here too.
    bool console_has(const AnalyzerApp& app, std::string_view text) const {
        for (const auto& line : app.console_lines) {
            if (line.text == text) return true;
        }
        return false;
    }
    // Asks the window to close and lets the gate answer.
    static void close(AnalyzerApp& app, ClosingWindow& window) {
        // The flag is up for one call only, like a single click on the close button. Tests that
        // later call handle_close_request directly, with the flag down, check that an earlier
        // dialog answer is enough to close the window.
        window.info.close_requested = true;
        handle_close_request(app, window);
        window.info.close_requested = false;
    }
    // Must stay above dir_: members are initialised in the order they are declared, and dir_ is
    // built from scratch_.path().
    test::ScratchFolder scratch_;
    const fs::path dir_ = scratch_.path();
    // Optional so that SetUp can create the override and TearDown can end it at a chosen moment,
    // rather than tying it to the fixture's constructor and destructor.
    std::optional<test::ScopedEnv> config_home_;
};

// A loaded project's bus aliases name the hardware inputs of their buses,
// the disabled ones too; an input on a bus without an alias keeps its name.
TEST_F(ProjectFlow, BusAliasesNameEveryInputOfTheirBusEnabledOrNot) {
    AnalyzerApp app;
    // A copy, not a reference, because the list it comes from is cleared on the next line. It
    // serves as the template for the three inputs, which then differ only in bus, enabled flag and
    // name.
    const HardwareChannelConfig first = app.hardware_channels.at(0);
    app.hardware_channels.clear();
    struct Input {
        BusNumber bus;
        bool enabled;
        std::string stored_name, loaded_name;
    };
    // One row for each rule: an enabled input on an aliased bus, a disabled input on an aliased
    // bus, and an input on a bus without an alias. The stored names differ from the aliases, so a
    // load that skipped the renaming would be noticed.
    const std::vector<Input> inputs = {{1, true, "one", "Powertrain"}, {2, false, "two", "Chassis"}, {3, false, "three", "three"}};
    for (const Input& i : inputs) {
        HardwareChannelConfig input = first;
        input.logical_bus = i.bus;
        input.enabled = i.enabled;
        input.name = i.stored_name;
        app.hardware_channels.push_back(input);
    }
    app.buses.set_alias(1, "Powertrain");
    app.buses.set_alias(2, "Chassis");
    const fs::path path = dir_ / "aliases.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    AnalyzerApp again;
    load_project_into_app(again, path);
    ASSERT_EQ(again.hardware_channels.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(again.hardware_channels[i].enabled, inputs[i].enabled) << i;
        EXPECT_EQ(again.hardware_channels[i].name, inputs[i].loaded_name) << i;
    }
}

// Changes one setting in each part of the app that a project holds, then compares a second app
// field by field after the load. Values away from the defaults matter here, since a setting that
// was not saved would otherwise come back equal by chance.
TEST_F(ProjectFlow, SaveQuitAndLoadRestoresTheWorkspaces) {
    AnalyzerApp app;
    app.workspaces[1].name = "Bench";
    // The app starts with four workspaces, so three remain and index 2 on the next line is the
    // last valid one. A load that restored four workspaces or clamped wrongly would show in the
    // checks on size and index.
    app.workspaces.pop_back();
    app.active_workspace_index = 2;
    app.window_size = {1000.0f, 700.0f};
    app.window_position = std::pair{40.0f, 50.0f};
    app.hardware_channels[0].baudrate = 250000;
    app.log_storage_settings.chunk_minutes = 7;
    app.gui_app.title = "Panel";
    const fs::path path = dir_ / "bench.nrvfg";
    ASSERT_TRUE(save_project(app, path));
    EXPECT_TRUE(console_has(app, "Project saved to " + path.string()));
    // A successful save also records the project as the last one in settings.json. The start-up
    // tests depend on this, as they save in one app and open without a file name in the next.
    EXPECT_EQ(load_app_settings().last_project_path, path.string());

    AnalyzerApp again;
    load_project_into_app(again, path);
    EXPECT_TRUE(console_has(again, "Project loaded: " + path.string()));
    ASSERT_EQ(again.workspaces.size(), 3u);
    // Rectangles are left out on both sides because no window has drawn these layouts, and a
    // rectangle that was not drawn does not come back from the file with the same value.
    EXPECT_EQ(without_rects(again.workspaces), without_rects(app.workspaces));
    EXPECT_EQ(again.active_workspace_index, 2u);
    EXPECT_EQ(again.window_size, app.window_size);
    // The load stores the size twice: as the app's current size and as a pending request. The
    // window itself has not been resized yet at this point.
    EXPECT_EQ(again.pending_inner_size, app.window_size);
    EXPECT_EQ(again.pending_outer_position, app.window_position);
    EXPECT_EQ(again.hardware_channels, app.hardware_channels);
    EXPECT_EQ(again.log_storage_settings, app.log_storage_settings);
    EXPECT_EQ(serialize_gui_app_compact(again.gui_app), serialize_gui_app_compact(app.gui_app));
    EXPECT_EQ(again.project_path, path);
    // The load has to take its baseline after all values are in place. If it took it earlier, each
    // freshly opened project would ask to be saved on exit.
    EXPECT_FALSE(project_has_unsaved_changes(again));
    // The path is expected exactly once, although the same file was both saved and loaded in this
    // test.
    EXPECT_EQ(again.project.recent_projects, std::vector<std::string>{path.string()});
    // Once loaded, a project saved and loaded again is written byte for byte the same.
    const fs::path second = dir_ / "second.nrvfg";
    ASSERT_TRUE(save_project(again, second));
    AnalyzerApp third;
    load_project_into_app(third, second);
    ASSERT_TRUE(save_project(third, dir_ / "third.nrvfg"));
    EXPECT_EQ(platform::read_file_bytes(dir_ / "third.nrvfg").value(), platform::read_file_bytes(second).value());
}

// Separates what belongs to the project from what belongs to the open tab. The script workspace
// and the graph sources come back from the file, while the panel, the search text, the dialog and
// the chosen library bus start afresh on each load.
TEST_F(ProjectFlow, ScriptWorkspaceKeptAndTheScriptTabStartsClosed) {
    AnalyzerApp app;
    ScriptWorkspaceState& workspace = app.scripts.workspace;
    workspace.left_width = 321.0f;
    workspace.library_search = "rpm";
    workspace.max_runtime_logs = 777;
    workspace.scripts[1].name = "Renamed";
    workspace.selected_script = 2;
    // Graph 2 has one source and graph 3 an empty set. Only graph 2 is expected after the load, so
    // an empty set leaves no trace in the project.
    app.graph_selected_sources = {{2, {SystemVariableId{"crc_eq_val"}}}, {3, {}}};
    const fs::path path = dir_ / "scripts.nrvfg";
    ASSERT_TRUE(save_project(app, path));
    // The raw text is searched because the key in the file is not the name of the field, which a
    // pure save and load comparison would not reveal.
    EXPECT_NE(platform::read_file_bytes(path).value().find(R"("graph_selected_xcp_sources": {)"), std::string::npos);

    AnalyzerApp again;
    // These four are set away from their starting values on purpose. On a fresh app the later
    // checks would pass even if the load did not reset the tab.
    again.script_tab.open_panel = ScriptToolPanel::Runtime;
    again.script_tab.script_search_text = "crc";
    again.script_tab.ai_dialog_open = true;
    again.script_tab.dbc_library_bus = 2;
    load_project_into_app(again, path);
    const ScriptWorkspaceState& loaded = again.scripts.workspace;
    EXPECT_EQ(loaded.left_width, 321.0f);
    EXPECT_EQ(loaded.library_search, "rpm");
    EXPECT_EQ(loaded.max_runtime_logs, 777u);
    EXPECT_EQ(loaded.scripts[1].name, "Renamed");
    EXPECT_EQ(loaded.selected_script, 2u);
    EXPECT_FALSE(loaded.ai_include_api) << "the guide's options start off after a load";
    EXPECT_EQ(again.script_tab.open_panel, ScriptToolPanel::None);
    EXPECT_TRUE(again.script_tab.script_search_text.empty());
    EXPECT_FALSE(again.script_tab.ai_dialog_open);
    EXPECT_FALSE(again.script_tab.dbc_library_bus);
    EXPECT_EQ(again.graph_selected_sources, (GraphSelectedSources{{2, {SystemVariableId{"crc_eq_val"}}}}));
    // Drawing graph 2 gives the variable its colour: that alone is no change.
    assign_graph_signal_colors({}, std::vector{graph_signal_key_of_source(SystemVariableId{"crc_eq_val"})},
                               again.signal_graphs.colors);
    EXPECT_FALSE(project_has_unsaved_changes(again));
    // Leaves the key 2 in place with an empty set. That still counts as a change, because the
    // loaded project had one source for this graph.
    again.graph_selected_sources[2].clear();
    EXPECT_TRUE(project_has_unsaved_changes(again));
}

// Feeds one app a row of files that fail at different stages of loading. Using the same app
// throughout means that anything a failed load had replaced would still be there for the
// comparison at the end.
TEST_F(ProjectFlow, BadFilesChangeNothing) {
    AnalyzerApp app;
    app.workspaces[0].name = "Mine";
    // A copy taken after the rename. Comparing with it shows more than comparing with the defaults
    // would, since a load that reset the app would lose the name "Mine".
    const auto before = app.workspaces;
    // The first entry has no text and stands for a file that does not exist. The others lack a
    // required key, have a layout of the wrong shape, hold a byte that is not UTF-8, nest 200
    // levels deep, or give a wrong type at the top or inside a document.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"missing.nrvfg", ""},
        {"no_type.nrvfg", R"({"baudrate": 1})"},
        {"bad_layout.nrvfg", R"({"hardware_type": "UsbCom", "baudrate": 1, "workspaces": [{"name": "A", "dock_state": 5}]})"},
        {"utf8.nrvfg", "{\"hardware_type\": \"UsbCom\", \"baudrate\": 1, \"x\": \"\xff\"}"},
        {"deep.nrvfg", std::string(200, '[')},
        {"wrong_type.nrvfg", R"({"hardware_type": "UsbCom", "baudrate": "fast"})"},
        {"bad_document.nrvfg", R"({"hardware_type": "UsbCom", "baudrate": 1, "nrvdbc_documents": {"1": {"version": "one"}}})"},
    };
    for (const auto& [name, text] : files) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the load on the next line reads it. The other tests write their files
        // the same way.
        if (!text.empty()) std::ofstream(dir_ / name) << text;
        load_project_into_app(app, dir_ / name);
    }
    EXPECT_EQ(app.workspaces, before);
    EXPECT_FALSE(app.project_path);
    // A load that fails must not record its file as the last project, or the next start would try
    // to open it again. No load succeeded here, so the settings file was not even created.
    EXPECT_FALSE(fs::exists(dir_ / "config" / "Narvo" / "settings.json"));
    EXPECT_TRUE(console_has(app, "Project file not found: " + (dir_ / "missing.nrvfg").string()));
    EXPECT_TRUE(console_has(app, "Failed to parse project file: missing field `hardware_type`"));
    EXPECT_TRUE(console_has(app, "Failed to read project file: stream did not contain valid UTF-8"));
    // The text is 200 opening brackets, so the reader gives up on the 128th of them, long before
    // it reaches the end of the input.
    EXPECT_TRUE(console_has(app, "Failed to parse project file: recursion limit exceeded at line 1 column 128"));
    EXPECT_TRUE(console_has(app, "Failed to parse project file: invalid type: string \"fast\", expected u32"));
    EXPECT_TRUE(console_has(app, "Failed to parse project file: invalid type: string \"one\", expected u32"));
    // Seven files give seven lines, one each. The file with the bad layout is covered by this
    // count alone, since its message is not compared above.
    EXPECT_EQ(app.console_lines.size(), files.size());
}

// A project with a single "dock_state" and no workspace list still opens with four workspaces. The
// one layout goes to the first, and the second is checked to have its default.
TEST_F(ProjectFlow, OlderSingleLayoutAndLimits) {
    std::ofstream(dir_ / "old.nrvfg") << R"({"hardware_type": "UsbCom", "baudrate": 1, "schema_version": 13,
        "dock_state": {"surfaces": ["Empty"], "focused_surface": null, "translations": {"tab_context_menu": {"close_button": "Close",
        "eject_button": "Eject"}, "window": {"close_button_tooltip": "This window contains non-closable tabs."}}},
        "active_workspace_index": 9, "window_size": [300, 800], "window_maximized": true})";
    AnalyzerApp app;
    load_project_into_app(app, dir_ / "old.nrvfg");
    ASSERT_EQ(app.workspaces.size(), 4u);
    // The argument of default_workspace_dock_state counts from 1, so the workspace at index 1 is
    // compared with default layout 2.
    EXPECT_EQ(app.workspaces[1].dock_state, default_workspace_dock_state(2));
    // The first workspace must differ from its default, which shows that the file's own layout was
    // used rather than dropped.
    EXPECT_NE(app.workspaces[0].dock_state, default_workspace_dock_state(1));
    // Index 9 is brought down to the last of the four workspaces, 3, instead of being reset to 0.
    // The warning that is checked next names both numbers.
    EXPECT_EQ(app.active_workspace_index, 3u);
    EXPECT_TRUE(console_has(app, "Project value active_workspace_index 9 is out of range (0 to 3); using 3."));
    // A size below the smallest window goes to the window, which fits it (and says so).
    EXPECT_EQ(app.pending_inner_size, (std::pair{300.0f, 800.0f}));
    EXPECT_EQ(app.pending_maximized, true);
    // A newer schema number is only a warning. The file is loaded all the same, as the checks
    // above on layout, index and size show.
    EXPECT_TRUE(console_has(app, "Project schema v13 is newer than this app supports (v12). Some settings may be ignored."));
}

// Values a project holds outside what the program takes are brought within
// range on load, each with one console line; the project file is untouched.
TEST_F(ProjectFlow, OutOfRangeValuesAreClampedWithOneLineEach) {
    // The values go into the app directly and are saved as they are. Bringing them within range is
    // the work of the load, so the save writes even a chunk size of 0.
    AnalyzerApp saved;
    saved.log_storage_settings.chunk_size_mb = 0;
    saved.log_storage_settings.ram_frame_limit = 0;
    saved.log_storage_settings.chunk_minutes = 100'000;
    saved.active_workspace_index = 3;
    saved.log_monitor.tabs[1].scroll_lines = 500;
    saved.window_size = {1e9f, 1e9f};
    const fs::path path = dir_ / "limits.nrvfg";
    ASSERT_TRUE(save_project(saved, path));
    const std::string text = read_project_text(path).value();
    // Four workspaces in the file, the fourth active: the file says index 7.
    const std::string stored_index = "\"active_workspace_index\": 3";
    // Needed before the replace further down: with npos as the position, std::string::replace
    // would throw and the test would end without saying that the stored text had changed.
    ASSERT_NE(text.find(stored_index), std::string::npos);
    std::string edited = text;
    edited.replace(edited.find(stored_index), stored_index.size(), "\"active_workspace_index\": 7");
    std::ofstream(path) << edited;

    AnalyzerApp app;
    load_project_into_app(app, path);
    EXPECT_TRUE(console_has(app, "Project loaded: " + path.string()));
    std::vector<std::string> warnings;
    for (const auto& line : app.console_lines) {
        if (line.level == ConsoleLevel::Warning) warnings.push_back(line.text);
    }
    // Comparing the complete list fixes the order of the warnings as well as their wording. It
    // also shows that the window size of 1e9 gives no warning here, since that value is passed on
    // unchanged.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Project value active_workspace_index 7 is out of range (0 to 3); using 3.",
                            "Project value log_storage_settings.chunk_minutes 100000 is out of range (1 to 1440); using 1440.",
                            "Project value log_storage_settings.chunk_size_mb 0 is out of range (16 to 16384); using 16.",
                            "Project value log_storage_settings.ram_frame_limit 0 is out of range (1000 to 50000000); using 1000.",
                            "Project value log_scroll_lines[1] 500 is out of range (1 to 200); using 200.",
                        }));
    EXPECT_EQ(app.active_workspace_index, 3u);
    EXPECT_EQ(app.log_storage_settings.chunk_size_mb, 16u);
    EXPECT_EQ(app.log_storage_settings.ram_frame_limit, 1000u);
    EXPECT_EQ(app.log_storage_settings.chunk_minutes, 1440u);
    // The "[1]" in the warning above is the key of this tab in log_monitor.tabs. 500 lines were
    // saved for it, and 200 is the upper end of the range.
    EXPECT_EQ(app.log_monitor.tabs.at(1).scroll_lines, 200u);
    // The window's size waits for the window, which knows the screen.
    EXPECT_EQ(app.pending_inner_size, (std::pair{1e9f, 1e9f}));
    EXPECT_EQ(read_project_text(path).value(), edited);
}

TEST_F(ProjectFlow, AFailedSaveSaysWhyAndNeverCountsAsSaved) {
    AnalyzerApp app;
    ClosingWindow window;
    // No baseline yet: a failed save used to count as saved.
    EXPECT_FALSE(save_project(app, dir_ / "no_such_folder" / "p.nrvfg"));
    // A save that failed must not adopt the path. Otherwise a later plain save would go to a file
    // that was not written.
    EXPECT_FALSE(app.project_path);
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Error);
    // rfind with start 0 can only match at the very beginning, so this is a test for a prefix. The
    // rest of the line is the reason for the failure, which depends on the system.
    EXPECT_EQ(app.console_lines.back().text.rfind("Error saving project: ", 0), 0u);
    EXPECT_EQ(app.dialogs.size(), 1u);
    // The error was also put up as a dialog. It is answered and delivered first, so that it does
    // not stand in front of the file dialog which Save As opens next.
    app.dialogs.answer_message(DialogAnswer::Ok);
    app.dialogs.deliver(app);

    // Save As into a folder that is not there: the dialog reports false.
    std::optional<bool> saved;
    // The result is kept in an optional so that three outcomes can be told apart: no report at
    // all, false and true. The comparison with false further down therefore fails if the callback
    // did not run.
    save_project_as(app, [&](AnalyzerApp&, bool ok) { saved = ok; });
    ASSERT_TRUE(app.dialogs.answer_files({dir_ / "no_such_folder" / "p"}));
    app.dialogs.deliver(app);
    EXPECT_EQ(saved, false);
    // The save must not create missing folders on its own, not even when it then fails.
    EXPECT_FALSE(fs::exists(dir_ / "no_such_folder"));
    (void)window;
}

// Takes the exit gate through its outcomes with four apps and one shared window. The count of
// closes is therefore carried along: 1 after the unchanged app, 2 after Save, still 2 after
// Cancel, 3 after Exit, and still 3 after the failed save.
TEST_F(ProjectFlow, ExitQuestionAfterChangesAndItsAnswers) {
    AnalyzerApp app;
    ClosingWindow window;
    // Changes are judged against this baseline, so it is taken before anything is altered. A fresh
    // app that was neither loaded nor saved has to be given one by hand.
    take_project_fingerprint(app);
    // Only resizing or moving the window is no change.
    app.window_size = {900.0f, 600.0f};
    close(app, window);
    EXPECT_EQ(window.closes, 1);

    AnalyzerApp changed;
    take_project_fingerprint(changed);
    changed.workspaces[0].name = "Renamed";
    close(changed, window);
    // Still 1 from the app before: this request was held back and turned into a question instead.
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(changed.exit_confirmation_open);
    // Save without a project path goes to Save As; the chosen name gets ".nrvfg".
    ASSERT_TRUE(changed.dialogs.answer_message(DialogAnswer::Save));
    changed.dialogs.deliver(changed);
    ASSERT_TRUE(changed.dialogs.answer_files({dir_ / "chosen"}));
    changed.dialogs.deliver(changed);
    EXPECT_TRUE(fs::exists(dir_ / "chosen.nrvfg"));
    // No new close request is raised here. The window closes because the save that followed the
    // answer succeeded and left the exit confirmed.
    handle_close_request(changed, window);
    EXPECT_EQ(window.closes, 2);
    EXPECT_TRUE(changed.exit_confirmed);

    // Cancel keeps the window; Exit closes without writing.
    AnalyzerApp third;
    take_project_fingerprint(third);
    third.workspaces.pop_back();
    close(third, window);
    ASSERT_TRUE(third.dialogs.answer_message(DialogAnswer::Cancel));
    third.dialogs.deliver(third);
    // One more pass after Cancel shows that the old request is not carried on. Without this call a
    // close that was merely delayed would go unnoticed.
    handle_close_request(third, window);
    EXPECT_EQ(window.closes, 2);
    EXPECT_FALSE(third.exit_confirmation_open);
    // Asking again has to bring up a fresh question, so the earlier Cancel must not have left a
    // state that blocks or skips it.
    close(third, window);
    ASSERT_TRUE(third.dialogs.answer_message(DialogAnswer::Exit));
    third.dialogs.deliver(third);
    handle_close_request(third, window);
    EXPECT_EQ(window.closes, 3);

    // A save that fails keeps the window and asks again.
    AnalyzerApp failing;
    take_project_fingerprint(failing);
    // Gives the app a path, so the Save answer writes straight to it instead of opening Save As.
    // The folder is missing, which makes that write fail.
    failing.project_path = dir_ / "no_such_folder" / "p.nrvfg";
    failing.workspaces[0].name = "Renamed";
    close(failing, window);
    ASSERT_TRUE(failing.dialogs.answer_message(DialogAnswer::Save));
    failing.dialogs.deliver(failing);
    EXPECT_FALSE(fs::exists(dir_ / "no_such_folder"));
    handle_close_request(failing, window);
    EXPECT_EQ(window.closes, 3);
    EXPECT_TRUE(failing.exit_confirmation_open);
    // The save's own error comes first, then the question.
    ASSERT_TRUE(failing.dialogs.answer_message(DialogAnswer::Ok));
    failing.dialogs.deliver(failing);
    // Two things can give a null pointer here: no dialog is waiting, or the one in front is not a
    // message dialog. The first is tested before get_if reads the dialog, and both end in the same
    // failed assertion.
    const auto* front = failing.dialogs.front();
    const auto* asked = front != nullptr ? std::get_if<ModalDialogs::MessageDialog>(front) : nullptr;
    ASSERT_NE(asked, nullptr) << "the question is asked again";
    EXPECT_EQ(asked->request.title, "Save Project Before Exit");
}

TEST_F(ProjectFlow, ADemoProjectAsksLikeAnyOtherAndIsNeverOverwritten) {
    // The working folder belongs to the whole process, so it is remembered here and set back on
    // the last line. The test has to change it because the demo project is looked for in "samples"
    // under the working folder.
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir_ / "samples");
    const fs::path demo = dir_ / "samples" / "demo_drive.nrvfg";
    std::ofstream(demo) << R"({"hardware_type": "Simulator", "baudrate": 500000})";
    fs::current_path(dir_);
    AnalyzerApp app;
    ClosingWindow window;
    load_project_into_app(app, "samples/demo_drive.nrvfg");
    // Read before the first attempt to save, so that the comparison near the end covers both the
    // refused save and the Save As that follows.
    const std::string demo_text = platform::read_file_bytes(demo).value();
    app.workspaces[0].name = "Changed";
    // The project was loaded through a relative path and is saved through the absolute one. The
    // refusal must hold for either way of naming the file.
    EXPECT_FALSE(save_project(app, demo));
    EXPECT_TRUE(console_has(app, "The bundled Demo project cannot be overwritten. Use Save As to create a copy."));
    close(app, window);
    // The demo project cannot be overwritten, but its changes still count. The window stays open
    // and the question appears as with any other project.
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(app.exit_confirmation_open);
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Save));  // offered as Save As
    app.dialogs.deliver(app);
    ASSERT_TRUE(app.dialogs.answer_files({dir_ / "copy.nrvfg"}));
    app.dialogs.deliver(app);
    EXPECT_EQ(platform::read_file_bytes(demo).value(), demo_text);
    EXPECT_TRUE(fs::exists(dir_ / "copy.nrvfg"));
    fs::current_path(cwd);
}

// Tells apart what New Project keeps, namely the window size and the recent list, from what it
// replaces, namely workspaces, loaded logs and frames.
TEST_F(ProjectFlow, NewProjectKeepsGeometryAndCountsAsUnchanged) {
    AnalyzerApp app;
    app.window_size = {1000.0f, 700.0f};
    app.project.recent_projects = {"/a.nrvfg"};
    app.workspaces[0].name = "Gone";
    app.log_loading.loaded_log_paths = {dir_ / "a.blf"};
    app.measurement->store().total_frames = 5;
    // Only asks. The app is replaced when the answer is delivered, so the checks have to come
    // after deliver.
    request_new_project(app);
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::CreateNewProject));
    app.dialogs.deliver(app);
    ASSERT_EQ(app.workspaces.size(), 4u);
    EXPECT_EQ(app.workspaces[0].name, "Workspace 1");
    // New Project gives empty layouts, in line with the message it writes.
    EXPECT_EQ(app.workspaces[0].dock_state, dock::DockState::empty());
    EXPECT_EQ(app.window_size, (std::pair{1000.0f, 700.0f}));
    EXPECT_EQ(app.project.recent_projects, std::vector<std::string>{"/a.nrvfg"});
    EXPECT_TRUE(app.log_loading.loaded_log_paths.empty());
    EXPECT_EQ(app.measurement->store().total_frames, 0u);
    ASSERT_EQ(app.console_lines.size(), 1u);
    EXPECT_EQ(app.console_lines[0].text, "New project created with four empty workspaces.");
    // The new state gets its own baseline. Without it, leaving right after New Project would bring
    // up the exit question.
    EXPECT_FALSE(project_has_unsaved_changes(app));
    // The flag alone is enough for the refusal, so no real measurement is started. new_project is
    // called directly here, without the question that request_new_project puts before it.
    app.measurement_running = true;
    new_project(app);
    EXPECT_EQ(app.console_lines.back().text, "Cannot create a new project while measurement is running.");
}

// The three apps are linked only by settings.json: the first one's save records the path, the
// second opens it, and the third finds that the file is gone.
TEST_F(ProjectFlow, StartUpOpensTheLastProjectOrWarns) {
    AnalyzerApp first;
    first.workspaces[0].name = "Last";
    ASSERT_TRUE(save_project(first, dir_ / "last.nrvfg"));
    AnalyzerApp app;
    open_initial_project(app, std::nullopt);
    EXPECT_EQ(app.workspaces[0].name, "Last");
    // Opening at start-up has to leave a valid baseline, because the check for unsaved changes at
    // exit compares with it.
    EXPECT_TRUE(app.project.saved_fingerprint_valid);
    fs::remove(dir_ / "last.nrvfg");
    AnalyzerApp fresh;
    open_initial_project(fresh, std::nullopt);
    EXPECT_TRUE(console_has(fresh, "Last project file was not found. Starting with default state."));
    // The path of a file that was not found stays in the settings, so a project that was only out
    // of reach for a while, such as one on a removed drive, can be opened by a later start.
    EXPECT_EQ(load_app_settings().last_project_path, (dir_ / "last.nrvfg").string());
}

// An unreadable settings.json is kept aside when the window starts, with one
// Warning, and the settings written at exit take its place.
TEST_F(ProjectFlow, UnreadableSettingsAreKeptAsideOnceAtStartUp) {
    const fs::path settings = dir_ / "config" / "Narvo" / "settings.json";
    const fs::path kept = dir_ / "config" / "Narvo" / "settings.json.unreadable";
    fs::create_directories(settings.parent_path());
    // The text breaks off inside the second path of the recent list, after 80 characters. That is
    // why the expected message speaks of a string that has no end at column 80.
    const std::string cut = R"({"last_project_path": "/p/a.nrvfg", "recent_project_paths": ["/p/a.nrvfg", "/p/b)";
    std::ofstream(settings) << cut;
    // Collects the warnings anew from the console on each call, so the count taken after the exit
    // shows whether a second one was added.
    const auto warnings = [](const AnalyzerApp& app) {
        std::vector<std::string> texts;
        for (const auto& line : app.console_lines) {
            if (line.level == ConsoleLevel::Warning) texts.push_back(line.text);
        }
        return texts;
    };
    AnalyzerApp app;
    open_initial_project(app, std::nullopt);
    ASSERT_EQ(warnings(app).size(), 1u);
    EXPECT_EQ(warnings(app)[0], "Could not read " + settings.string() +
                                    " (EOF while parsing a string at line 1 column 80); it was kept as " + kept.string() +
                                    " and the defaults are used");
    EXPECT_EQ(platform::read_file_bytes(kept).value(), cut);
    save_settings_on_exit(app);
    EXPECT_EQ(warnings(app).size(), 1u);
    // Read again after the exit has written settings.json. The file that was set aside must still
    // hold the cut text, since it is the only copy of the user's old settings.
    EXPECT_EQ(platform::read_file_bytes(kept).value(), cut);
    // The unreadable file gave defaults and no project was opened, so the settings written at exit
    // equal a default AppSettings.
    EXPECT_EQ(load_app_settings(), AppSettings{});
    EXPECT_TRUE(fs::is_regular_file(settings));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A DBC loaded for a bus is part of the project: saved with it, loaded again
// when the project opens, and swapping it counts as an unsaved change.
TEST_F(ProjectFlow, DbcsPerBusTravelWithTheProject) {
    const fs::path first_dbc = dir_ / "example.dbc";
    const fs::path second_dbc = dir_ / "sample.dbc";
    std::ofstream(first_dbc) << test_support::kExampleMessageDbc;
    std::ofstream(second_dbc) << test_support::kSampleDbc;

    AnalyzerApp app;
    // Bus 2 rather than bus 1, so that a bus number lost on the way through the file would not be
    // hidden by a fall back to the first bus.
    load_dbc_into_bus(app, first_dbc.string(), 2);
    ASSERT_TRUE(app.buses.databases().contains(2));
    const fs::path path = dir_ / "with_dbc.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    AnalyzerApp again;
    load_project_into_app(again, path);
    ASSERT_TRUE(again.buses.databases().contains(2));
    EXPECT_EQ(again.buses.databases().at(2)->path, first_dbc);
    EXPECT_FALSE(project_has_unsaved_changes(again));
    // The bus still has a DBC after this, only a different one. A check that merely looked at
    // which buses have a database would miss the change.
    load_dbc_into_bus(again, second_dbc.string(), 2);
    EXPECT_TRUE(project_has_unsaved_changes(again));
}

// A saved project's single-hardware keys name the user's channel, so a reader
// that knows only those keys opens the same one; a bus alias names every
// input of its bus, the disabled ones too.
TEST_F(ProjectFlow, TheSingleHardwareChannelAndTheAliasesTravelWithTheInputs) {
    AnalyzerApp app;
    HardwareChannelConfig off;
    off.enabled = false;
    off.logical_bus = 2;
    off.name = "spare";
    HardwareChannelConfig engine;
    engine.hardware_type = HardwareType::Kvaser;
    engine.physical_channel = 3;
    engine.device_channel = 7;
    engine.logical_bus = 2;
    engine.name = "engine";
    HardwareChannelConfig body = engine;
    body.logical_bus = 1;
    body.name = "body";
    // The disabled input stands first in the list, yet the older single-hardware keys are expected
    // to describe a channel in use. Taking entry 0 without looking at its enabled flag would name
    // the wrong one.
    app.hardware_channels = {off, engine, body};
    app.buses.set_alias(2, "Chassis");
    const fs::path path = dir_ / "inputs.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    auto saved = json::parse(platform::read_file_bytes(path).value());
    ASSERT_TRUE(saved.has_value());
    // The key "channel" holds the physical channel, 3, and not the device channel, which was given
    // the different value 7 so that the two cannot be confused.
    EXPECT_EQ(saved->find("channel")->as_u64(), 3u);

    AnalyzerApp again;
    load_project_into_app(again, path);
    ASSERT_EQ(again.hardware_channels.size(), 3u);
    EXPECT_EQ(again.hardware_channels[0].name, "Chassis");
    EXPECT_FALSE(again.hardware_channels[0].enabled);
    EXPECT_EQ(again.hardware_channels[1].name, "Chassis");
    // Bus 1 has no alias, so this input keeps the name it was saved with, while both inputs on bus
    // 2 became "Chassis".
    EXPECT_EQ(again.hardware_channels[2].name, "body");

    // The same file as a reader without the input list sees it.
    saved->as_object().erase(std::ranges::find(saved->as_object(), "hardware_channels", &json::Member::key));
    std::ofstream(dir_ / "single.nrvfg") << json::write_pretty(*saved);
    AnalyzerApp older;
    load_project_into_app(older, dir_ / "single.nrvfg");
    ASSERT_EQ(older.hardware_channels.size(), 1u);
    EXPECT_EQ(older.hardware_channels[0].hardware_type, HardwareType::Kvaser);
    EXPECT_EQ(older.hardware_channels[0].physical_channel, 3u);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// The logs a project names load with it: the live temporary log is left out,
// the load holds the file operation until it is in, and a save stores the
// window's logs relative to the project.
TEST_F(ProjectFlow, ProjectLogsLoadWithTheProjectAndAreSavedWithIt) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());  // cache sessions stay inside dir_
    fs::create_directories(dir_ / "logs");
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 50; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 0x5A};
        // The ids run through 0x120 to 0x123 in turn, so the exported log holds four different
        // messages rather than one.
        frames.push_back(new_can_frame(0x120 + i % 4, data, 1));
        frames.back().timestamp_us = 10'000 * i;
    }
    ASSERT_TRUE(export_frames_to_file(dir_ / "logs" / "a.asc", frames).has_value());
    // Exists on disk, so it is not left out for being missing. What rules it out is its name, that
    // of the live session.
    fs::create_directories(dir_ / "tmp" / "current-session.nrvlog");
    ProjectConfig config;
    // One relative and one absolute entry. The relative one is resolved against the folder of the
    // project file, since the test does not change the working folder and still expects the log
    // under dir_.
    config.log_paths = {"logs/a.asc", (dir_ / "tmp" / "current-session.nrvlog").string()};
    std::ofstream(dir_ / "p.nrvfg") << project_config_to_text(config);
    // The older single key stands in when the list is empty.
    ProjectConfig older;
    older.log_path = "logs/a.asc";
    std::ofstream(dir_ / "older.nrvfg") << project_config_to_text(older);
    std::ofstream(dir_ / "none.nrvfg") << project_config_to_text(ProjectConfig{});

    for (const char* name : {"p.nrvfg", "older.nrvfg"}) {
        SCOPED_TRACE(name);
        AnalyzerApp app;
        load_project_into_app(app, dir_ / name);
        EXPECT_TRUE(console_has(app, "Project loaded: " + (dir_ / name).string()));
        EXPECT_EQ(app.log_loading.loaded_log_paths, std::vector<fs::path>{dir_ / "logs" / "a.asc"});
        // The load call has returned, but the log is not in yet. The operation stays marked as
        // running until settle_log_load has taken in the results, and that is what turns away the
        // second project.
        EXPECT_EQ(app.active_file_operation, FileOperationKind::LogImport);
        EXPECT_FALSE(project_has_unsaved_changes(app));
        // A second project load waits for the log import, and changes nothing.
        const auto lines = app.console_lines.size();
        load_project_into_app(app, dir_ / "none.nrvfg");
        ASSERT_EQ(app.console_lines.size(), lines + 1);
        EXPECT_EQ(app.console_lines.back().text, "Cannot load a project while log import is in progress.");
        // The refused load must leave the first project in place, its path included, and add
        // exactly one line to the console.
        EXPECT_EQ(app.project_path, dir_ / name);
        ASSERT_TRUE(test::settle_log_load(app));
        EXPECT_FALSE(app.active_file_operation);
        EXPECT_GT(app.measurement->store().frame_list.size(), 0u);
        // Asked once before and once after the frames arrive, because neither naming the logs nor
        // filling the store may count as an edit by the user.
        EXPECT_FALSE(project_has_unsaved_changes(app));

        // Saved elsewhere: the log is stored relative to the new file's folder when inside it.
        ASSERT_TRUE(save_project(app, dir_ / "resaved.nrvfg"));
        const auto stored = ProjectConfig::from_json_value(read_project_text(dir_ / "resaved.nrvfg").value(), tab_key_reader());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->log_paths, std::vector<std::string>{"logs/a.asc"});
        // The list and the older single key are both written, even if the project was read from a
        // file that had only one of the two.
        EXPECT_EQ(stored->log_path, "logs/a.asc");

        // A project without logs clears the loaded one.
        load_project_into_app(app, dir_ / "none.nrvfg");
        EXPECT_TRUE(app.log_loading.loaded_log_paths.empty());
        EXPECT_EQ(app.measurement->store().frame_list.size(), 0u);
        EXPECT_FALSE(app.active_file_operation);
    }
}

// "narvo LOG DBC": the DBC named after a log is bus 1's, and the log's frames
// decode with it; one that cannot be read is a console line and the log loads
// all the same. After a project a second argument is ignored.
TEST_F(ProjectFlow, ADbcNamedAfterALogAtStartUpDecodesItOnBus1) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 50; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 7, 9};
        frames.push_back(new_can_frame(100, data, 1));
        frames.back().timestamp_us = 10'000 * i;
    }
    ASSERT_TRUE(export_frames_to_file(dir_ / "a.asc", frames).has_value());
    ASSERT_NE(test::write_two_message_dbc(dir_), nullptr);
    const std::string log = (dir_ / "a.asc").string();
    const std::string dbc = (dir_ / "two_messages.dbc").string();
    // Starts the app from an argument list as the program would, then runs the loader and
    // statistics steps by hand until both are idle. EXPECT is used inside because a lambda that
    // returns a value cannot use the ASSERT macros.
    const auto started = [](const std::vector<std::string>& args) {
        auto app = std::make_unique<AnalyzerApp>();
        const auto mode = select_startup_mode(args);
        EXPECT_TRUE(std::holds_alternative<FileMode>(mode));
        if (const auto* file = std::get_if<FileMode>(&mode)) open_initial_project(*app, *file);
        // The load, then the statistics of the frames it put on show.
        NullWindow window;
        // A limit of 30 seconds turns a load that hangs into a failed test. The check on the
        // receiver after the loop reports that case.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            apply_log_loader_messages(*app, window);
            // Comes after the loader messages in the same pass, so statistics can begin as soon as
            // the frames are in. The loop waits for both receivers, since stopping after the load
            // alone would leave the ranges that are checked later unfinished.
            run_signal_stats_step(*app, window);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while ((app->log_loading.receiver || app->log_loading.signal_stats_receiver) && std::chrono::steady_clock::now() < give_up);
        EXPECT_FALSE(app->log_loading.receiver.has_value());
        return app;
    };

    const auto app = started({"narvo", log, dbc});
    ASSERT_NE(app->buses.database(1), nullptr);
    EXPECT_EQ(app->measurement->store().total_frames, 50u);
    const auto& stats = app->log_loading.signal_stats;
    const auto both = stats.find(SignalStatsKey{1, 100, "SignalWithBoth"});
    ASSERT_NE(both, stats.end());
    // The first data byte counts from 0 to 49 over the 50 frames, which gives these bounds. The
    // third byte is 9 in each frame, so the other signal has 9 in all three places.
    EXPECT_EQ(both->second, (SignalRange{0.0, 49.0, 49.0}));
    EXPECT_EQ(stats.at(SignalStatsKey{1, 100, "SignalNoBounds"}), (SignalRange{9.0, 9.0, 9.0}));
    EXPECT_FALSE(project_has_unsaved_changes(*app));

    const auto absent = started({"narvo", log, (dir_ / "absent.dbc").string()});
    EXPECT_EQ(absent->buses.database(1), nullptr);
    EXPECT_EQ(absent->measurement->store().total_frames, 50u);
    // Counts the matching lines instead of looking for one, so an error reported twice would fail
    // as well. The level, the start of the text and the file name must all fit the same line.
    const auto failed = std::ranges::count_if(absent->console_lines, [](const ConsoleEntry& line) {
        return line.level == ConsoleLevel::Error && line.text.starts_with("Failed to load DBC: ") &&
               line.text.find("absent.dbc") != std::string::npos;
    });
    EXPECT_EQ(failed, 1) << (absent->console_lines.empty() ? std::string() : absent->console_lines.back().text);

    ProjectConfig config;
    config.log_paths = {log};
    std::ofstream(dir_ / "p.nrvfg") << project_config_to_text(config);
    const auto project = started({"narvo", (dir_ / "p.nrvfg").string(), dbc});
    EXPECT_EQ(project->project_path, dir_ / "p.nrvfg");
    EXPECT_EQ(project->measurement->store().total_frames, 50u);
    // The DBC exists and could be read, so the empty list shows that the second argument was
    // ignored because the first one was a project.
    EXPECT_TRUE(project->buses.databases().empty());
}

// A log and a DBC named on the command line, or a project, are taken against
// the working folder: a project saved in another folder finds them again when
// it is reopened, and settings.json and the recent list name the project as a
// path any later start finds.
TEST_F(ProjectFlow, PathsNamedOnTheCommandLineSurviveAProjectsReopen) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "projects");
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 50; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 7, 9};
        frames.push_back(new_can_frame(100, data, 1));
        frames.back().timestamp_us = 10'000 * i;
    }
    ASSERT_TRUE(export_frames_to_file(dir_ / "data" / "in.asc", frames).has_value());
    ASSERT_NE(test::write_two_message_dbc(dir_ / "data"), nullptr);
    // Puts the working folder back in its destructor, which also runs when a failed ASSERT leaves
    // the test early. The member initialiser stores the old folder before the constructor body
    // changes it.
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(before); }
    } in_dir(dir_);
    // Lies beside the "data" folder and not above it. A log path kept as it was typed,
    // "data/in.asc", would not be found from here.
    const fs::path project = dir_ / "projects" / "p.nrvfg";
    {
        AnalyzerApp app;
        open_initial_project(app, FileMode{"data/in.asc", "data/two_messages.dbc"});
        ASSERT_TRUE(test::settle_log_load(app));
        // The argument was relative, but the app holds the full path. This is what allows the
        // project to be saved into another folder and still find its log.
        EXPECT_EQ(app.log_loading.loaded_log_paths, std::vector<fs::path>{dir_ / "data" / "in.asc"});
        ASSERT_NE(app.buses.database(1), nullptr);
        EXPECT_EQ(app.buses.database(1)->path, dir_ / "data" / "two_messages.dbc");
        ASSERT_TRUE(save_project(app, project));
    }
    {
        AnalyzerApp app;
        open_initial_project(app, FileMode{"projects/p.nrvfg", std::nullopt, false, true});
        ASSERT_TRUE(test::settle_log_load(app));
        EXPECT_EQ(app.project_path, project);
        EXPECT_EQ(app.measurement->store().total_frames, 50u);
        EXPECT_NE(app.buses.database(1), nullptr);
        // Goes through all lines, so a log or DBC that could not be found on reopening fails the
        // test and its message is printed.
        for (const auto& line : app.console_lines) EXPECT_NE(line.level, ConsoleLevel::Error) << line.text;
        EXPECT_EQ(load_app_settings().last_project_path, project.string());
        ASSERT_FALSE(app.project.recent_projects.empty());
        EXPECT_EQ(app.project.recent_projects.front(), project.string());
    }
}

// A single log loads into a cache session under the sessions root: New
// Project removes it, and a project whose log is that session keeps it while
// its load reads it.
TEST_F(ProjectFlow, NewProjectRemovesTheLoadedLogsCacheSessionAProjectReadingItKeepsIt) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 50; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
        frames.push_back(new_can_frame(0x300, data, 1));
        frames.back().timestamp_us = 10'000 * i;
    }
    ASSERT_TRUE(export_frames_to_file(dir_ / "a.asc", frames).has_value());
    AnalyzerApp app;
    // Loads the same file again on each call and returns the cache folder this load made. An empty
    // path comes back if there is none, which the directory check after each call then reports.
    const auto load_log = [&]() -> fs::path {
        start_log_load_from_path(app, dir_ / "a.asc");
        EXPECT_TRUE(test::settle_log_load(app));
        EXPECT_TRUE(app.log_loading.loaded_cache_folder.has_value());
        return app.log_loading.loaded_cache_folder.value_or(fs::path());
    };
    const fs::path cache = load_log();
    ASSERT_TRUE(fs::is_directory(cache));
    ASSERT_TRUE(cache.filename().string().starts_with("loaded-session-cache-")) << cache;

    ProjectConfig config;
    // Makes the project point at the very folder that holds the app's current log. Dropping the
    // old log's cache before the project's load reads it would remove the data that is being
    // opened.
    config.log_paths = {cache.string()};
    std::ofstream(dir_ / "reads_cache.nrvfg") << project_config_to_text(config);
    load_project_into_app(app, dir_ / "reads_cache.nrvfg");
    ASSERT_TRUE(test::settle_log_load(app));
    EXPECT_TRUE(fs::is_directory(cache)) << "the folder the project's load reads was removed";
    EXPECT_EQ(app.measurement->store().total_frames, 50u);

    const fs::path second = load_log();
    ASSERT_TRUE(fs::is_directory(second));
    // The second load of the same file must get a folder of its own, or the removal checked below
    // would take the first one with it.
    ASSERT_NE(second, cache);
    new_project(app);
    EXPECT_FALSE(fs::exists(second)) << "New Project left the cache session " << second;
    EXPECT_FALSE(app.log_loading.loaded_cache_folder.has_value());
    // New Project removes the folder of the log that is loaded now. The earlier folder, which a
    // project file still names, stays on disk.
    EXPECT_TRUE(fs::is_directory(cache));
}

// "Restart and install update" with unsaved changes and a live recording: the
// exit question comes first and Cancel starts nothing; once it is answered the
// recording is finished, the installer starts and the window closes. An
// installer that cannot start leaves the window open and says why.
TEST_F(ProjectFlow, InstallingAnUpdateAsksToSaveFinishesTheRecordingAndCloses) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    const fs::path marker = dir_ / "installed";
    const fs::path script = dir_ / "installer.sh";
    // The script writes its first argument into the marker file. The marker thus shows that the
    // installer ran and also which argument it was given.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // Taken once the script has its final content. A later change to the text above this line
    // needs no other edit, because the digest is worked out again on each run.
    const auto digest = sha256_of_file(script);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    const VerifiedInstaller installer{script.string(), *digest};

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    app.top.update_status = update_status::ReadyToInstall{installer};
    // Saving first and renaming afterwards gives the app both a project path and a real unsaved
    // change, so the exit question has a reason to appear.
    ASSERT_TRUE(save_project(app, dir_ / "changed.nrvfg"));
    app.workspaces[0].name = "Changed";
    ASSERT_TRUE(project_has_unsaved_changes(app));
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    ClosingWindow window;
    // Looks only at the dialog in front and knows the exit question by its title. The same helper
    // shows that nothing was asked in the refused case.
    const auto asked = [&] {
        const auto* front = app.dialogs.front();
        const auto* message = front != nullptr ? std::get_if<ModalDialogs::MessageDialog>(front) : nullptr;
        return message != nullptr && message->request.title == "Save Project Before Exit";
    };

    // A file operation that runs refuses the install before anything is asked or stopped.
    app.active_file_operation = FileOperationKind::BlfExport;
    request_update_install(app);
    EXPECT_FALSE(asked());
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Warning);
    EXPECT_EQ(app.console_lines.back().text, "Cannot restart Narvo for update while BLF export is in progress.");
    EXPECT_TRUE(app.measurement->is_measuring());
    // The running operation was only simulated by setting this field, so it must be cleared by
    // hand before the install can be requested for real.
    app.active_file_operation.reset();

    request_update_install(app);
    ASSERT_TRUE(asked());
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Cancel));
    app.dialogs.deliver(app);
    handle_close_request(app, window);
    EXPECT_TRUE(app.measurement->is_measuring()) << "Cancel stopped the recording";
    EXPECT_EQ(window.closes, 0);
    // After Cancel the downloaded installer is still on offer. The next request in this test uses
    // it without another download.
    EXPECT_TRUE(std::holds_alternative<update_status::ReadyToInstall>(app.top.update_status));

    request_update_install(app);
    ASSERT_TRUE(asked());
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Exit));
    app.dialogs.deliver(app);
    // Checked after the answer is delivered but before the window has closed: the recording has to
    // be finished at this moment, not left to the end of the program.
    EXPECT_FALSE(app.measurement->is_measuring()) << "the recording runs on while the installer starts";
    EXPECT_FALSE(app.measurement_running);
    handle_close_request(app, window);
    EXPECT_EQ(window.closes, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The installer is a process of its own, so its result is polled for up to 20 seconds. The
    // content is compared and not just the existence of the file, because the shell creates the
    // file empty before echo writes to it.
    while (platform::read_file_bytes(marker).value_or("") != "/S\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(platform::read_file_bytes(marker).value_or(""), "/S\n");
    app.temporary_log_path.reset();

    // Saved and idle: no question; an installer gone from disk keeps the window open.
    AnalyzerApp idle;
    ASSERT_TRUE(save_project(idle, dir_ / "idle.nrvfg"));
    ASSERT_FALSE(project_has_unsaved_changes(idle));
    // The digest is that of the real script, but the path names a file that does not exist, so the
    // start fails at running it.
    idle.top.update_status = update_status::ReadyToInstall{VerifiedInstaller{(dir_ / "gone.sh").string(), *digest}};
    request_update_install(idle);
    EXPECT_EQ(idle.dialogs.front(), nullptr);
    ClosingWindow open;
    handle_close_request(idle, open);
    EXPECT_EQ(open.closes, 0);
    // The failure is kept in the update status, which takes the place of ReadyToInstall. The
    // message is compared by its beginning only, as the rest comes from the system.
    const auto* failed = std::get_if<update_status::DownloadFailed>(&idle.top.update_status);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with("Failed to run installer: ")) << failed->message;
}

// While the window's only log is the live temporary one, a save keeps the log
// references of the file it replaces; a new file gets none.
TEST_F(ProjectFlow, OnlyTheLiveLogLoadedKeepsTheFilesLogReferences) {
    ProjectConfig config;
    config.log_paths = {"/data/a.blf"};
    config.log_path = "/data/a.blf";
    std::ofstream(dir_ / "p.nrvfg") << project_config_to_text(config);
    AnalyzerApp app;
    take_project_fingerprint(app);
    // Written with capitals, unlike the name used by the other tests. The live session is
    // recognised whatever the case of its letters.
    app.log_loading.loaded_log_paths = {dir_ / "tmp" / "Current-Session.nrvlog"};
    EXPECT_FALSE(project_has_unsaved_changes(app)) << "the live log is no log of the project";
    // This goes to the file written above, so the save finds log references to carry over. The
    // next save uses a new name and has nothing to take them from.
    ASSERT_TRUE(save_project(app, dir_ / "p.nrvfg"));
    ASSERT_TRUE(save_project(app, dir_ / "new.nrvfg"));
    const auto kept = ProjectConfig::from_json_value(read_project_text(dir_ / "p.nrvfg").value(), tab_key_reader()).value();
    EXPECT_EQ(kept.log_paths, config.log_paths);
    EXPECT_EQ(kept.log_path, config.log_path);
    const auto fresh = ProjectConfig::from_json_value(read_project_text(dir_ / "new.nrvfg").value(), tab_key_reader()).value();
    EXPECT_TRUE(fresh.log_paths.empty());
    EXPECT_FALSE(fresh.log_path);
}

// Every setting of the views the window draws is loaded into them and saved
// from them, and a change of any of them asks before exit.
TEST_F(ProjectFlow, EveryViewSettingTravelsWithTheProjectAndEachChangeCounts) {
    std::ofstream(dir_ / "example.dbc") << test_support::kExampleMessageDbc;
    AnalyzerApp app;
    app.buses.set_alias(1, "Powertrain");
    load_dbc_into_bus(app, (dir_ / "example.dbc").string(), 1);
    ASSERT_TRUE(create_nrvdbc_document(1, app.buses));
    // Messages in a document are keyed by hexadecimal text, while the signal keys below use the
    // number. 0x1F0 is 496, the form that appears in the stored signal list further down.
    app.buses.document(1)->messages["0x1F0"].note = "checked on the bench";
    GraphState& graph = app.signal_graphs.graph(2);
    graph.selected_signals = {SignalKey{1, 0x1F0, "Temperature"}, SignalKey{1, 0x1F0, "AverageRadius"}};
    graph.layout = GraphLayoutMode::OverlayEach;
    graph.fit_mode = GraphFitMode::YOnly;
    graph.dark = true;
    graph.sidebar_width = 300.0f;
    graph.bookmarks = {DetailedBookmark{1.5, "start"}};
    graph.column_widths[GraphSignalColumn::Name] = 200.0f;
    app.signal_graphs.colors[SignalKey{1, 0x1F0, "Temperature"}] = Rgba{1, 2, 3, 255};
    LogMonitorTabState& monitor = app.log_monitor.tabs[1];
    monitor.summary_mode = true;
    monitor.scroll_lines = 5;
    monitor.column_order = {LogColumn::Data, LogColumn::ID, LogColumn::Time, LogColumn::CH, LogColumn::Dir, LogColumn::DLC};
    monitor.hidden_columns = {LogColumn::Dir};
    monitor.column_widths[LogColumn::Data] = 420.0f;
    monitor.applied_filter.id_query = "1F0";
    // Copies the filter as it stands now, so the query must be set on the line before. The preset
    // would otherwise be saved without it.
    app.log_monitor.filter_presets = {LogFilterPreset{"Engine", monitor.applied_filter}};
    app.signal_tree.tree.columns.order = {SignalColumn::ID, SignalColumn::Name, SignalColumn::CH, SignalColumn::Min, SignalColumn::Max};
    app.signal_tree.tree.columns.hidden = {SignalColumn::Min};
    app.signal_tree.tree.columns.widths[SignalColumn::Name] = 333.0f;
    TxMessageRow row;
    row.name = "EngineData";
    row.id = 0x1F0;
    app.transmit.tx_editor_states[3].rows.push_back(row);
    const fs::path path = dir_ / "views.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    AnalyzerApp again;
    load_project_into_app(again, path);
    EXPECT_EQ(again.buses.aliases(), app.buses.aliases());
    ASSERT_TRUE(again.buses.documents().contains(1));
    EXPECT_EQ(again.buses.documents().at(1).messages.at("0x1F0").note, "checked on the bench");
    // Entries on the loaded side are read with at(), which throws if they are missing. The []
    // operator of a map would create an empty entry and hide that nothing was loaded.
    const GraphState& graph_again = again.signal_graphs.graphs.at(2);
    EXPECT_EQ(graph_again.selected_signals, graph.selected_signals);
    EXPECT_EQ(graph_again.layout, graph.layout);
    EXPECT_EQ(graph_again.fit_mode, graph.fit_mode);
    EXPECT_EQ(graph_again.dark, graph.dark);
    EXPECT_EQ(graph_again.sidebar_width, graph.sidebar_width);
    EXPECT_EQ(graph_again.bookmarks, graph.bookmarks);
    EXPECT_EQ(graph_again.column_widths, graph.column_widths);
    EXPECT_EQ((again.signal_graphs.colors.at(SignalKey{1, 0x1F0, "Temperature"})), (Rgba{1, 2, 3, 255}));
    const LogMonitorTabState& monitor_again = again.log_monitor.tabs.at(1);
    EXPECT_EQ(monitor_again.summary_mode, true);
    EXPECT_EQ(monitor_again.scroll_lines, 5);
    EXPECT_EQ(monitor_again.column_order, monitor.column_order);
    EXPECT_EQ(monitor_again.hidden_columns, monitor.hidden_columns);
    EXPECT_EQ(monitor_again.column_widths, monitor.column_widths);
    EXPECT_EQ(monitor_again.applied_filter, monitor.applied_filter);
    EXPECT_EQ(again.log_monitor.filter_presets, app.log_monitor.filter_presets);
    EXPECT_EQ(again.signal_tree.tree.columns.order, app.signal_tree.tree.columns.order);
    EXPECT_EQ(again.signal_tree.tree.columns.hidden, app.signal_tree.tree.columns.hidden);
    EXPECT_EQ(again.signal_tree.tree.columns.widths, app.signal_tree.tree.columns.widths);
    ASSERT_EQ(again.transmit.tx_editor_states.at(3).rows.size(), 1u);
    EXPECT_EQ(again.transmit.tx_editor_states.at(3).rows[0].name, "EngineData");
    // Asked after the comparisons, which only read the loaded app, and before it is saved again,
    // since a save would set a new baseline.
    EXPECT_FALSE(project_has_unsaved_changes(again));
    // The older single list holds every graph's signals, sorted.
    const auto stored = ProjectConfig::from_json_value(read_project_text(path).value(), tab_key_reader()).value();
    // The signals were selected as Temperature first and AverageRadius second, but the stored list
    // has them in order of bus, id and name. Each entry reads as bus 1, id 496 and the signal
    // name.
    EXPECT_EQ(json::write_compact(json::to_value(read_tab_record<SignalGraphProjectRecord>(stored).selected_signals)),
              R"([[1,496,"AverageRadius"],[1,496,"Temperature"]])");
    // Once loaded, saved and loaded again, the same text.
    ASSERT_TRUE(save_project(again, dir_ / "again.nrvfg"));
    AnalyzerApp third;
    load_project_into_app(third, dir_ / "again.nrvfg");
    ASSERT_TRUE(save_project(third, dir_ / "third.nrvfg"));
    EXPECT_EQ(platform::read_file_bytes(dir_ / "third.nrvfg").value(), platform::read_file_bytes(dir_ / "again.nrvfg").value());

    // Each entry alters one setting in the project saved above. A setting that is later added to a
    // view and saved with the project needs a line here, or nothing shows that changing it leads
    // to the exit question.
    const std::vector<std::pair<const char*, std::function<void(AnalyzerApp&)>>> changes = {
        {"bus alias", [](AnalyzerApp& a) { a.buses.set_alias(1, "Chassis"); }},
        {"DBC document", [](AnalyzerApp& a) { a.buses.document(1)->messages["0x1F0"].note = "redo"; }},
        {"DBC dropped", [](AnalyzerApp& a) { a.buses.set_database(1, nullptr); }},
        {"graph signals", [](AnalyzerApp& a) { a.signal_graphs.graph(2).selected_signals.pop_back(); }},
        {"graph layout", [](AnalyzerApp& a) { a.signal_graphs.graph(2).layout = GraphLayoutMode::ValueTiles; }},
        {"graph fit", [](AnalyzerApp& a) { a.signal_graphs.graph(2).fit_mode = GraphFitMode::XY; }},
        {"graph dark", [](AnalyzerApp& a) { a.signal_graphs.graph(2).dark = false; }},
        {"graph sidebar", [](AnalyzerApp& a) { a.signal_graphs.graph(2).sidebar_width = 310.0f; }},
        {"graph bookmark", [](AnalyzerApp& a) { a.signal_graphs.graph(2).bookmarks[0].memo = "end"; }},
        {"graph columns", [](AnalyzerApp& a) { a.signal_graphs.graph(2).column_widths[GraphSignalColumn::Min] = 90.0f; }},
        {"signal colour", [](AnalyzerApp& a) { a.signal_graphs.colors[SignalKey{1, 0x1F0, "Temperature"}].r = 9; }},
        {"monitor summary", [](AnalyzerApp& a) { a.log_monitor.tabs[1].summary_mode = false; }},
        {"monitor filter", [](AnalyzerApp& a) { a.log_monitor.tabs[1].applied_filter.data_query = "FF"; }},
        {"monitor columns", [](AnalyzerApp& a) { a.log_monitor.tabs[1].hidden_columns.clear(); }},
        {"filter presets", [](AnalyzerApp& a) { a.log_monitor.filter_presets.clear(); }},
        {"tree columns", [](AnalyzerApp& a) { a.signal_tree.tree.columns.widths[SignalColumn::Max] = 10.0f; }},
        {"transmit row", [](AnalyzerApp& a) { a.transmit.tx_editor_states[3].rows[0].id = 0x100; }},
        {"new transmit state", [](AnalyzerApp& a) { (void)a.transmit.tx_editor_states[7]; }},
        {"hardware input", [](AnalyzerApp& a) { a.hardware_channels[0].baudrate = 125000; }},
        {"storage settings", [](AnalyzerApp& a) { a.log_storage_settings.chunk_size_mb = 5; }},
    };
    for (const auto& [what, change] : changes) {
        // A new app is loaded for each entry. If one app were used throughout, the first change
        // would leave it altered and all later checks would pass without testing anything.
        AnalyzerApp loaded;
        load_project_into_app(loaded, path);
        change(loaded);
        EXPECT_TRUE(project_has_unsaved_changes(loaded)) << what;
    }
}

// What the views add on their own when first drawn is no change: colours
// for signals plotted at load time and the state of a Transmit tab.
TEST_F(ProjectFlow, WhatDrawingAddsByItselfIsNoChange) {
    SignalGraphProjectRecord graphs;
    // The record names two signals for graph 1 and no colours. The two colours found after the
    // load must therefore have been given by the load itself.
    graphs.graph_selected_signals = InstanceMap<std::vector<SavedSignal>>{{1, {{1, 496, "Temperature"}, {1, 496, "AverageRadius"}}}};
    ProjectConfig config;
    store_tab_record(graphs, config);
    std::ofstream(dir_ / "p.nrvfg") << project_config_to_text(config);
    AnalyzerApp app;
    load_project_into_app(app, dir_ / "p.nrvfg");
    ASSERT_EQ(app.signal_graphs.colors.size(), 2u);
    const GraphState& graph = app.signal_graphs.graphs.at(1);
    // Does what drawing the graph would do. Both signals have their colour already, so the map
    // stays as it was and the baseline still fits.
    assign_graph_signal_colors(graph.selected_signals, {}, app.signal_graphs.colors);
    for (const auto& workspace : app.workspaces) {
        // The [] operator creates a state if the tab has none. A newly created state does count as
        // a change, as the "new transmit state" case above shows, so the baseline must already
        // take in the Transmit tabs of the layouts.
        for (const auto instance : workspace.dock_state.tab_instances(TabKind::Transmit)) (void)app.transmit.tx_editor_states[instance];
    }
    EXPECT_FALSE(project_has_unsaved_changes(app));
    // A signal plotted after the load gets its colour and counts.
    app.signal_graphs.graph(1).selected_signals.push_back(SignalKey{1, 496, "Enable"});
    // The new signal has no colour yet, so this call adds one. Together with the longer signal
    // list it must be seen as a change, which proves that colours are not simply ignored.
    assign_graph_signal_colors(app.signal_graphs.graph(1).selected_signals, {}, app.signal_graphs.colors);
    EXPECT_TRUE(project_has_unsaved_changes(app));
}

// A graph that plots a system variable beside its DBC signal gives the
// variable its colour when the project loads too, so drawing it is no change;
// a graph that plots no signal of its own still colours its variable.
TEST_F(ProjectFlow, AGraphsOtherSourcesGetTheirColoursAtLoad) {
    SignalGraphProjectRecord graphs;
    graphs.graph_selected_signals = InstanceMap<std::vector<SavedSignal>>{{2, {{1, 496, "Temperature"}}}};
    CalibrationProjectRecord sources;
    // Graph 2 has a variable beside its DBC signal, while graph 3 has only a variable and does not
    // appear in the signal record at all. With the one signal this makes three colours.
    sources.graph_selected_xcp_sources = {{2, {SystemVariableId{"speed"}}}, {3, {SystemVariableId{"load"}}}};
    ProjectConfig config;
    store_tab_record(graphs, config);
    store_tab_record(sources, config);
    std::ofstream(dir_ / "p.nrvfg") << project_config_to_text(config);
    AnalyzerApp app;
    load_project_into_app(app, dir_ / "p.nrvfg");
    const SignalColorMap& colors = app.signal_graphs.colors;
    EXPECT_EQ(colors.size(), 3u);
    for (const SignalKey& key : {SignalKey{1, 496, "Temperature"}, graph_signal_key_of_source(SystemVariableId{"speed"}),
                                 graph_signal_key_of_source(SystemVariableId{"load"})}) {
        EXPECT_TRUE(colors.contains(key)) << key.signal_name;
    }
    // The two share graph 2, so equal colours would make their curves impossible to tell apart.
    EXPECT_NE(colors.at(SignalKey{1, 496, "Temperature"}), colors.at(graph_signal_key_of_source(SystemVariableId{"speed"})));
    EXPECT_FALSE(project_has_unsaved_changes(app));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// settings.json's "restore_last_temporary_log" after a save and at exit: true
// only while the window shows the live session's log.
TEST_F(ProjectFlow, SaveAndExitRecordWhetherTheLiveLogIsShown) {
    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir_ / "sessions").string();
    // The second path lies in the same folder as the live session. The folder alone must not
    // decide, only whether the log shown is the live session itself.
    const std::vector<std::pair<std::optional<fs::path>, bool>> cases = {
        {current_session_path(app.log_storage_settings.temp_directory), true},
        {dir_ / "sessions" / "converted.nrvlog", false},
        {std::nullopt, false},
    };
    for (const auto& [shown, restore] : cases) {
        app.log_loading.primary_log_path = shown;
        ASSERT_TRUE(save_project(app, dir_ / "p.nrvfg"));
        EXPECT_EQ(load_app_settings().restore_last_temporary_log, restore) << (shown ? shown->string() : "none");
        (void)save_restore_last_temporary_log(!restore);
        // The setting was turned to the opposite value just before, so the exit has to write the
        // right one itself. Without that step the value left by the save would satisfy the check.
        save_settings_on_exit(app);
        EXPECT_EQ(load_app_settings().restore_last_temporary_log, restore) << (shown ? shown->string() : "none");
        // The same project is saved in each round, yet the recent list keeps a single entry for
        // it.
        EXPECT_EQ(load_app_settings().recent_project_paths, std::vector<std::string>{(dir_ / "p.nrvfg").string()});
    }
}

// The whole road of a recording on show: measure, stop, save the project,
// close the window, start again without a file. After the stop the recording
// is the window's log (its current log and only loaded log), the save leaves
// it out of the project, and the next start shows it again.
TEST_F(ProjectFlow, TheRecordingOnShowComesBackAtTheNextStart) {
    const fs::path sessions = dir_ / "sessions";
    const fs::path session = current_session_path(sessions.string());
    std::uint64_t recorded = 0;
    {
        AnalyzerApp app;
        // Must come before the measurement starts, as it gives the app its input and the folder in
        // which the session is recorded.
        test::use_one_simulated_input(app, sessions);
        take_project_fingerprint(app);
        start_measurement(app);
        ASSERT_TRUE(app.measurement_running);
        ClosingWindow window;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // No window loop runs in a test, so live frames reach the store only through the intake
        // step called here. The wait ends at 200 frames or after 30 seconds, whichever comes
        // first.
        while (app.measurement->store().frame_list.size() < 200 && std::chrono::steady_clock::now() < deadline) {
            run_live_intake(app, window);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop_measurement(app);
        ASSERT_TRUE(app.measurement->finished_session().has_value());
        // Taken from the finished session and not from the store. Frames that came in between the
        // last intake and the stop may be included, so the number can be higher than 200 and is
        // used as it is for the comparison after the restart.
        recorded = app.measurement->finished_session()->manifest.total_frames;
        ASSERT_GE(recorded, 200u);
        EXPECT_EQ(app.log_loading.primary_log_path, session);
        EXPECT_EQ(app.log_loading.loaded_log_paths, std::vector<fs::path>{session});

        ASSERT_TRUE(save_project(app, dir_ / "p.nrvfg"));
        EXPECT_TRUE(load_app_settings().restore_last_temporary_log) << "the save records the recording on show";
        const auto saved = read_project_text(dir_ / "p.nrvfg");
        ASSERT_TRUE(saved.has_value());
        // The text is searched as a whole, so the session's name must not appear under any key, be
        // it the log list or the older single path.
        EXPECT_EQ(saved->find("current-session"), std::string::npos) << "the project never names the live session";

        close(app, window);
        EXPECT_EQ(window.closes, 1) << "a saved project closes without a question";
        // Called explicitly because the test window only counts the close. The inner block then
        // destroys the app, so the next one starts after the first is gone, as in a real restart.
        app.on_exit();
        EXPECT_TRUE(load_app_settings().restore_last_temporary_log);
        EXPECT_TRUE(fs::exists(session / "manifest.json")) << "the live session survives the exit";
    }
    AnalyzerApp next;
    next.log_storage_settings.temp_directory = sessions.string();
    open_initial_project(next, std::nullopt);
    EXPECT_EQ(next.project_path, dir_ / "p.nrvfg");
    // The restored session is taken up again as the temporary log while the project from the
    // settings is open as well, so neither replaces the other.
    EXPECT_EQ(next.temporary_log_path, session);
    ASSERT_TRUE(test::settle_log_load(next));
    EXPECT_EQ(next.measurement->store().total_frames, recorded);
    EXPECT_EQ(next.log_loading.primary_log_path, session);
    EXPECT_FALSE(project_has_unsaved_changes(next));
    // A second exit with the restored log on show must set the flag again. Otherwise a recording
    // would come back once and be gone at the start after that.
    next.on_exit();
    EXPECT_TRUE(load_app_settings().restore_last_temporary_log) << "closing while it is on show keeps it for the start after";
}

// The demo project is found in the working folder's "samples" and recognised
// through any path that resolves to it; Save As never proposes its folder.
TEST_F(ProjectFlow, DemoProjectIsFoundAndRecognisedAndItsFolderNotProposed) {
    const fs::path cwd = fs::current_path();
    const char* old_home = std::getenv("HOME");
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has been called. The optional also remembers whether the variable was set at
    // all.
    const std::optional<std::string> home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
    fs::current_path(dir_);
    EXPECT_FALSE(demo_project_path());
    // The name and folder fit but the file does not exist yet, so the name alone is not enough to
    // be taken for the demo project.
    EXPECT_FALSE(is_bundled_demo_project("samples/demo_drive.nrvfg"));

    fs::create_directories(dir_ / "samples");
    std::ofstream(dir_ / "samples" / "demo_drive.nrvfg") << "{}";
    std::ofstream(dir_ / "samples" / "other.nrvfg") << "{}";
    EXPECT_EQ(demo_project_path(), dir_ / "samples" / "demo_drive.nrvfg");
    // The first three spell the same file in different ways: relative, with dots and a doubled
    // slash, and absolute. The last two share its folder but are another file or no file, so the
    // folder alone does not count.
    const std::vector<std::pair<fs::path, bool>> paths = {
        {"samples/demo_drive.nrvfg", true},
        {"./samples/../samples//demo_drive.nrvfg", true},
        {dir_ / "samples" / "demo_drive.nrvfg", true},
        {"samples/other.nrvfg", false},
        {"samples/missing.nrvfg", false},
    };
    for (const auto& [path, demo] : paths) EXPECT_EQ(is_bundled_demo_project(path), demo) << path;

    fs::create_directories(dir_ / "home" / "Desktop");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    // An ordinary project proposes its own folder. "work" is not created in this test, so the
    // answer follows from the path and not from what is on disk.
    EXPECT_EQ(default_project_folder(dir_ / "work" / "a.nrvfg"), dir_ / "work");
    EXPECT_EQ(default_project_folder(fs::path("samples/demo_drive.nrvfg")), dir_ / "home" / "Desktop");
    EXPECT_EQ(default_project_folder(std::nullopt), dir_ / "home" / "Desktop");
    // With no Desktop folder left, the proposal falls back to the home folder itself.
    fs::remove(dir_ / "home" / "Desktop");
    EXPECT_EQ(default_project_folder(std::nullopt), dir_ / "home");
    // Sets the variable back or removes it, depending on what was there before. Leaving it in
    // place would point later tests in this process at a folder that is deleted with the scratch
    // folder.
    if (home) ::setenv("HOME", home->c_str(), 1); else ::unsetenv("HOME");
    fs::current_path(cwd);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// At start-up without a file, the live session's last log is shown again when
// settings.json says it was shown at exit; it is no change to the project.
TEST_F(ProjectFlow, StartUpRestoresTheLastTemporaryLogWhenSettingsSaySo) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    // Asked for only after XDG_STATE_HOME is overridden, so that the session lies inside the
    // scratch folder.
    const fs::path session = current_session_path("");
    fs::create_directories(session.parent_path());
    ASSERT_NO_FATAL_FAILURE(write_temporary_log(session, counting_frames(0x123, 50, 1'000, 100)));
    // The round with false comes first. It must leave the session on disk, because the round with
    // true then restores the same 50 frames.
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore);
        ASSERT_TRUE(save_restore_last_temporary_log(restore).has_value());
        AnalyzerApp app;
        open_initial_project(app, std::nullopt);
        EXPECT_EQ(app.temporary_log_path.has_value(), restore);
        EXPECT_EQ(console_has(app, "Restored temporary log: 50 frames from " + session.string()), restore);
        // Also called when nothing is being loaded, so both rounds take the same path through the
        // test.
        ASSERT_TRUE(test::settle_log_load(app));
        EXPECT_EQ(app.measurement->store().total_frames, restore ? 50u : 0u);
        EXPECT_FALSE(project_has_unsaved_changes(app));
        save_settings_on_exit(app);
        EXPECT_EQ(load_app_settings().restore_last_temporary_log, restore);
        app.temporary_log_path.reset();  // the live session is never removed; the test's folder goes with dir_
    }
}

// A start after a crash, or one that restores the last temporary log, with a
// last project that loads a log of its own: the two loads take their turns,
// the project's first, and the temporary log is the one shown.
TEST_F(ProjectFlow, StartUpLoadsTheProjectsLogsAndThenTheTemporaryLogInTurn) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    fs::create_directories(dir_ / "logs");
    // The two logs differ in id and in length, 0x200 with 50 frames against 0x123 with 30. The
    // console lines and the final store therefore tell without doubt which log is meant.
    const std::vector<CanFrame> project_frames = counting_frames(0x200, 50, 0, 10'000);
    const std::vector<CanFrame> session_frames = counting_frames(0x123, 30, 1'000, 100);
    ASSERT_TRUE(export_frames_to_file(dir_ / "logs" / "a.asc", project_frames).has_value());
    ProjectConfig config;
    config.log_paths = {(dir_ / "logs" / "a.asc").string()};
    std::ofstream(dir_ / "p.nrvfg") << project_config_to_text(config);
    {
        AnalyzerApp first;
        load_project_into_app(first, dir_ / "p.nrvfg");  // the last project in the settings
        ASSERT_TRUE(test::settle_log_load(first));
    }
    const fs::path session = current_session_path("");
    for (const bool crashed : {false, true}) {
        SCOPED_TRACE(crashed);
        // The session is rebuilt for each round, as the round before has opened it and may have
        // altered its folder.
        fs::remove_all(session);
        fs::create_directories(session.parent_path());
        ASSERT_NO_FATAL_FAILURE(write_temporary_log(session, session_frames));
        if (crashed) std::ofstream(session / "session.lock") << "2024-01-01T00:00:00+00:00";
        // The two causes are kept apart: after a crash the flag is false, so only the leftover
        // lock can bring the log back, and without a crash there is no lock and the flag has to do
        // it.
        ASSERT_TRUE(save_restore_last_temporary_log(!crashed).has_value());

        AnalyzerApp app;
        open_initial_project(app, std::nullopt);
        ASSERT_TRUE(test::settle_log_load(app));
        std::vector<std::string> texts;
        for (const auto& line : app.console_lines) {
            // A line that begins this way is what a refused operation writes. It would mean that
            // one of the two loads was turned away because the other was running, instead of
            // waiting for its turn.
            EXPECT_FALSE(line.text.starts_with("Cannot ")) << line.text;
            texts.push_back(line.text);
        }
        // Gives the index of a line, or the number of lines if the text is missing. Each result is
        // first checked against that number, since a missing line would otherwise look like one
        // that came last.
        const auto position = [&](const std::string& text) {
            return std::find(texts.begin(), texts.end(), text) - texts.begin();
        };
        const auto project_loaded = position("Project loaded: " + (dir_ / "p.nrvfg").string());
        const auto restored = position("Restored temporary log: 30 frames from " + session.string());
        const auto project_log = position("Loaded 50 frames (Error: 0) from " + (dir_ / "logs" / "a.asc").string());
        const auto temporary_log = position("Loaded 30 frames (Error: 0) from " + session.string());
        const auto absent = static_cast<std::ptrdiff_t>(texts.size());
        ASSERT_LT(project_loaded, absent);
        ASSERT_LT(restored, absent);
        ASSERT_LT(project_log, absent);
        ASSERT_LT(temporary_log, absent);
        EXPECT_LT(project_loaded, restored);
        // Compares the lines written at the end of each load. The temporary log has to finish
        // second, because the log loaded last is the one left on show.
        EXPECT_LT(project_log, temporary_log);
        // The temporary log is on show.
        EXPECT_EQ(app.measurement->store().total_frames, 30u);
        // The id confirms what the frame count suggests: 0x123 belongs to the session, whereas the
        // project's frames have 0x200.
        EXPECT_EQ(app.measurement->store().frame_list.back().id, 0x123u);
        EXPECT_EQ(app.temporary_log_path, session);
        EXPECT_FALSE(app.active_file_operation);
        app.temporary_log_path.reset();  // the live session is never removed; the test's folder goes with dir_
    }
}

// A temporary log whose run ended without closing it is never lost, whatever
// the start: without a file argument it is recovered and shown; with one the
// named file is shown and the interrupted log is repaired and kept aside,
// which the notice names; and the measurement after the start keeps it too
// (aside as a recovered log) rather than removing it as the previous log.
TEST_F(ProjectFlow, AnInterruptedTemporaryLogOutlivesEveryStartAndTheMeasurementAfterIt) {
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir_ / "state").string());
    const std::vector<CanFrame> file_frames = counting_frames(0x200, 50, 0, 10'000);
    const std::vector<CanFrame> session_frames = counting_frames(0x123, 30, 1'000, 100);
    ASSERT_TRUE(export_frames_to_file(dir_ / "in.asc", file_frames).has_value());
    FileMode log_file;
    log_file.file = (dir_ / "in.asc").string();
    struct Case {
        const char* name;
        std::optional<FileMode> file;
        bool auto_recover;
        std::uint64_t shown;         // frames on show after the start
        bool kept_at_start;          // set aside (and named by the notice) before any measurement
    };
    // A named file puts its 50 frames on show, and the interrupted log is set aside at once only
    // with automatic recovery. Without a file the 30 recovered frames are shown, or none if
    // recovery is off. In the last three cases nothing has been set aside before the measurement
    // begins.
    const Case cases[] = {
        {"a log file named", log_file, true, 50, true},
        {"a log file named, no automatic recovery", log_file, false, 50, false},
        {"no file", std::nullopt, true, 30, false},
        {"no file, no automatic recovery", std::nullopt, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path temp = dir_ / "temp";
        // Each case starts from an empty place. A recovered log left by the case before would
        // spoil the count of exactly one.
        fs::remove_all(temp);
        const fs::path session = current_session_path(temp.string());
        ASSERT_NO_FATAL_FAILURE(write_temporary_log(session, session_frames));
        std::ofstream(session / "session.lock") << "2024-01-01T00:00:00+00:00";
        // Reads the folder again on each call, so the same helper serves before and after the
        // measurement.
        const auto kept_logs = [&] {
            std::vector<fs::path> kept;
            for (const auto& entry : fs::directory_iterator(temp)) {
                if (entry.path().filename().string().starts_with("recovered-")) kept.push_back(entry.path());
            }
            return kept;
        };

        AnalyzerApp app;
        test::use_one_simulated_input(app, temp);
        // Set before the project is opened, since the start is when the interrupted session is
        // dealt with.
        app.log_storage_settings.auto_recover = c.auto_recover;
        open_initial_project(app, c.file);
        ASSERT_TRUE(test::settle_log_load(app));
        EXPECT_EQ(app.measurement->store().total_frames, c.shown);
        if (c.kept_at_start) {
            ASSERT_EQ(kept_logs().size(), 1u);
            const fs::path kept = kept_logs().front();
            EXPECT_EQ(app.recovery_notice, "Recovered 30 frames from an interrupted logging session; they are kept in " +
                                               kept.string());
            EXPECT_TRUE(console_has(app, "Kept the recovered log that was never exported: " + kept.string()));
            // The log that was set aside is read back and compared frame by frame, so a repair
            // that lost data or changed a timestamp would be noticed.
            EXPECT_EQ(test::read_session_frames(kept), session_frames);
        }

        // A new measurement needs the place of the current session, which is the moment when an
        // interrupted log could be lost. Stopping right away is enough, as no new frames are
        // needed for this check.
        start_measurement(app);
        ASSERT_TRUE(app.measurement_running);
        stop_measurement(app);
        const auto kept = kept_logs();
        // The count is the same in all four cases. None would mean that the measurement removed
        // the interrupted log, and two that a log already set aside at the start was set aside
        // once more.
        ASSERT_EQ(kept.size(), 1u) << "the interrupted frames are on disk in one recovered log";
        EXPECT_EQ(test::read_session_frames(kept.front()), session_frames);
        // With the lock gone the log counts as finished, so a later start has no reason to treat
        // it as interrupted again.
        EXPECT_FALSE(fs::exists(kept.front() / "session.lock"));
        EXPECT_TRUE(console_has(app, "Kept the recovered log that was never exported: " + kept.front().string()));
        app.temporary_log_path.reset();
    }
}

// The App Builder document travels with the project: installed with its
// frame triggers indexed and a log line; an app stored in preview that acts
// outside itself opens with those actions disabled; a number that is not
// finite is saved as its default with a line naming it, so the file reads back.
TEST_F(ProjectFlow, TheAppBuilderDocumentIsInstalledAndSaved) {
    AnalyzerApp app;
    app.gui_app.is_preview = true;
    app.gui_app.inspector_width = 410.0F;
    // The fourth default widget is a gauge; std::get would throw if it were another kind. The
    // index counts from 0, while the console line counts from 1 and calls it widget #4.
    std::get<GuiGauge>(app.gui_app.widgets[3].kind).value = std::nan("");
    const fs::path path = dir_ / "panel.nrvfg";
    ASSERT_TRUE(save_project(app, path));
    EXPECT_TRUE(console_has(app, "App Builder: widget #4 value was not a finite number; saved as 0."));
    EXPECT_TRUE(std::isnan(std::get<GuiGauge>(app.gui_app.widgets[3].kind).value)) << "the window's own document is not changed";

    AnalyzerApp again;
    // A title that is neither in the file nor the default, so the check after the load shows that
    // the document was replaced and not merely kept.
    again.gui_app.title = "Before";
    load_project_into_app(again, path);
    EXPECT_TRUE(console_has(again, "Project loaded: " + path.string()));
    EXPECT_EQ(again.gui_app.title, "Engine Measurement Monitor");
    EXPECT_EQ(std::get<GuiGauge>(again.gui_app.widgets[3].kind).value, 0.0);
    EXPECT_EQ(again.gui_app.inspector_width, 410.0F);
    EXPECT_EQ(again.gui_app.frame_trigger_index.size(), 1u);
    // The app stays in preview as it was saved, but with its external actions switched off. The
    // log has to give the two events in this order, loading first and the restriction second.
    EXPECT_TRUE(again.gui_app.is_preview);
    EXPECT_TRUE(again.gui_app.external_actions_disabled);
    ASSERT_GE(again.gui_app.event_log.size(), 2u);
    EXPECT_EQ(again.gui_app.event_log[0].message, "Project GUI app loaded.");
    EXPECT_EQ(again.gui_app.event_log[1].message, "External actions disabled for safety (Safe Preview).");
    // The load changed the document on its own by disabling actions. The baseline must include
    // that, or opening such a project would count as an edit.
    EXPECT_FALSE(project_has_unsaved_changes(again));

    // An inspector width that is not positive and finite gives 340; a project without an app gives the demo.
    for (const std::optional<float> width : {std::optional<float>(-5.0F), std::optional<float>(0.0F), std::optional<float>()}) {
        // A new document for each of the three widths, negative, zero and absent, so a width of
        // 340 cannot be left over from the round before.
        GuiAppWorkspaceState document;
        install_project_gui_app(document, std::nullopt, width);
        EXPECT_EQ(document.inspector_width, 340.0F);
        EXPECT_EQ(document.widgets, GuiAppWorkspaceState::make_default().widgets);
        // The demo app is installed without the restriction, unlike the stored app above that was
        // saved in preview.
        EXPECT_FALSE(document.external_actions_disabled);
        EXPECT_EQ(document.event_log.back().message, "Project GUI app loaded.");
    }
}

}  // namespace
}  // namespace narvo
