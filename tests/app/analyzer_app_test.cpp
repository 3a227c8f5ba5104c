/*
 * Checks the state held by AnalyzerApp and the steps that carry it to and from the window. Most
 * tests set fields directly, make one call and read the fields back; window commands are caught by
 * a recording port, so no real window is needed. Several rules meet in shared state: the file
 * operation slot blocks other exports, a measurement start and closing, and refusals are reported
 * as console lines. The later tests work on real folders in temporary directories, to show what
 * leaving the program removes and what it writes.
 */
#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/window_port.hpp"
#include "app/window_steps.hpp"
#include "platform/guarded_delete.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace narvo {
namespace {

// A window that records the commands it is sent.
class RecordingWindow : public WindowPort {
public:
    // What viewport() reports. Commands don't change it, so a test has to set the new size or
    // state itself, as a real window would after obeying.
    ViewportInfo info;
    std::vector<std::string> commands;

    ViewportInfo viewport() const override { return info; }
    void cancel_close() override { commands.push_back("cancel_close"); }
    void close() override { commands.push_back("close"); }
    void set_title(std::string_view title) override { commands.push_back("title " + std::string(title)); }
    // The casts cut off fractions, so expected strings hold whole numbers: 900.0f by 700.0f is
    // recorded as "size 900x700".
    void set_inner_size(float w, float h) override { commands.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h))); }
    void set_outer_position(float x, float y) override { commands.push_back("pos " + std::to_string(int(x)) + "," + std::to_string(int(y))); }
    void set_maximized(bool on) override { commands.push_back(on ? "maximize" : "unmaximize"); }
    void set_fullscreen(bool on) override { commands.push_back(on ? "fullscreen" : "windowed"); }
    // The repaint requests are deliberately not recorded, so a check for an empty command list is
    // about changes to the window only.
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    void request_repaint_for_new_data() override {}
};

TEST(AnalyzerAppStart, HasFourDefaultWorkspacesAndAnEmptyConsole) {
    const AnalyzerApp app;
    ASSERT_EQ(app.workspaces.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(app.workspaces[i].name, "Workspace " + std::to_string(i + 1));
        // The default layout depends on the workspace number: workspace n starts with instance n
        // of its views. Later tests build on this when they expect the first new Log Monitor to be
        // 5.
        EXPECT_EQ(app.workspaces[i].dock_state, default_workspace_dock_state(i + 1));
    }
    EXPECT_EQ(app.active_workspace_index, 0u);
    EXPECT_TRUE(app.console_lines.empty());
    EXPECT_EQ(app.console_max_lines, 1000u);
    EXPECT_EQ(app.window_size, (std::pair{1200.0f, 800.0f}));
    EXPECT_FALSE(app.active_file_operation.has_value());
    EXPECT_EQ(app.window_icon_frames, 0);
    EXPECT_TRUE(app.window_title.empty());

    // One hardware input, "CAN 1", at 500 kbit/s nominal and 2 Mbit/s data.
    ASSERT_EQ(app.hardware_channels.size(), 1u);
    const HardwareChannelConfig& input = app.hardware_channels[0];
    EXPECT_EQ(input.name, "CAN 1");
    EXPECT_EQ(input.baudrate, 500000u);
    EXPECT_EQ(input.data_baudrate, 2000000u);
    EXPECT_EQ(input.serial_baudrate, 921600u);
    EXPECT_EQ(input.timeout_ms, 100u);
    EXPECT_TRUE(input.device.empty() && input.preferred_device_id.empty() && input.device_compatibility_id.empty() &&
                input.device_display_name.empty());
    for (const CanBitTimingConfig& timing : {input.nominal_timing, input.data_timing}) {
        EXPECT_EQ(timing, (CanBitTimingConfig{false, 1, 13, 2, 1}));
    }
    EXPECT_EQ(app.protocol, CanProtocol::Can20);
}

TEST(OpenViewTab, TakesTheLowestFreeInstanceAcrossAllWorkspaces) {
    AnalyzerApp app;
    // The four default workspaces already hold Log Monitors 1 to 4, so the free numbers up to the
    // limit of 8 are 5, 6, 7 and 8.
    for (std::uint64_t expected : {5u, 6u, 7u, 8u}) {
        const OpenedTab opened = app.open_view_tab(TabKind::LogMonitor);
        EXPECT_TRUE(opened.opened);
        EXPECT_EQ(opened.instance, expected);
    }
    EXPECT_TRUE(app.console_lines.empty());
    // With all eight numbers taken the call opens nothing and leaves one warning. The four
    // successful calls before it wrote no line.
    const OpenedTab ninth = app.open_view_tab(TabKind::LogMonitor);
    EXPECT_FALSE(ninth.opened);
    ASSERT_EQ(app.console_lines.size(), 1u);
    EXPECT_EQ(app.console_lines[0].text, "Cannot open more than 8 instances of Log Monitor globally.");
    EXPECT_EQ(app.console_lines[0].level, ConsoleLevel::Warning);

    // New tabs land in the focused group of the active workspace, beside the Console.
    const auto& leaf = app.workspaces[0].dock_state.surfaces[0].tree.nodes[2];
    // Instance 8 is still the last tab, so the refused ninth call added nothing. active is an
    // index into tabs, hence size minus one for the newest.
    EXPECT_EQ(leaf.tabs.back(), (TabId{TabKind::LogMonitor, 8}));
    EXPECT_EQ(leaf.active, leaf.tabs.size() - 1);
}

TEST(OpenViewTab, LimitCountsEveryWorkspaceAndFloatingWindows) {
    AnalyzerApp app;
    // All eight calls succeed because the default workspaces hold no AppBuilder tab, unlike Log
    // Monitor, where four numbers are already in use.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(app.open_view_tab(TabKind::AppBuilder).opened);
    // Switching the workspace brings no fresh allowance: the eight tabs sit in the first one and
    // still count here.
    app.active_workspace_index = 3;
    EXPECT_FALSE(app.open_view_tab(TabKind::AppBuilder).opened);
    EXPECT_EQ(app.console_lines.back().text, "Cannot open more than 8 instances of AppBuilder globally.");

    // Close LogView(2) in workspace 2: the next Log Monitor opened in workspace 1 reuses 2.
    AnalyzerApp b;
    auto& ws2 = b.workspaces[1].dock_state;
    ws2.close_tab(*ws2.find_tab({TabKind::LogMonitor, 2}));
    // The lowest gap wins over the next higher number: 1, 3 and 4 are in use, so 2 is given and
    // not 5.
    EXPECT_EQ(b.open_view_tab(TabKind::LogMonitor).instance, 2u);

    // A tab floating in its own window counts as used.
    AnalyzerApp c;
    auto& ws1 = c.workspaces[0].dock_state;
    // A drop target of kind NewWindow takes the tab out of the main surface. A search of that
    // surface alone would miss Script 1 and hand out 1 twice.
    dock::DropTarget to;
    to.kind = dock::DropTarget::Kind::NewWindow;
    to.window_rect = dock::Rect{{0, 0}, {300, 200}};
    EXPECT_EQ(c.open_view_tab(TabKind::Script).instance, 1u);
    ws1.move_tab(*ws1.find_tab({TabKind::Script, 1}), to);
    EXPECT_EQ(c.open_view_tab(TabKind::Script).instance, 2u);
}

TEST(OpenViewTab, UnknownNamesAreNoKind) {
    // The lookup wants the exact name: neither a lower-case spelling nor the label shown in
    // console messages is accepted.
    EXPECT_FALSE(tab_kind_from_name("logview").has_value());
    EXPECT_FALSE(tab_kind_from_name("Log Monitor").has_value());
}

TEST(InstanceQueries, OnlyTheActiveWorkspaceCounts) {
    AnalyzerApp app;
    EXPECT_EQ(app.log_monitor_instances_in_workspace(), std::vector<std::uint64_t>{1});
    // Closes the only Log Monitor of the active workspace. The list turns empty although instances
    // 2, 3 and 4 are still open in the others.
    app.workspaces[0].dock_state.close_tab(*app.workspaces[0].dock_state.find_tab({TabKind::LogMonitor, 1}));
    EXPECT_TRUE(app.log_monitor_instances_in_workspace().empty());
    // The index starts at 0, so 2 selects the third workspace, whose signal graph is instance 3.
    app.active_workspace_index = 2;
    EXPECT_EQ(app.signal_graph_instances_in_workspace(), std::vector<std::uint64_t>{3});
}

TEST(Console, KeepsTheNewestLinesAndMovesTheScroll) {
    AnalyzerApp app;
    // The push that goes one over the limit of 1000 drops the oldest line, "1", so "2" becomes the
    // first.
    for (int i = 1; i <= 1001; ++i) push_console_line(app, ConsoleLevel::Normal, std::to_string(i));
    ASSERT_EQ(app.console_lines.size(), 1000u);
    EXPECT_EQ(app.console_lines.front().text, "2");
    EXPECT_EQ(app.console_lines.back().text, "1001");

    // The seen count moves with the dropped lines. The push makes 1001 lines, the bound of 10
    // drops 991, and 995 - 991 leaves 4. An empty text still takes up a line.
    app.seen_console_lines = 995;
    app.console_max_lines = 10;
    push_console_line(app, ConsoleLevel::Error, "");
    ASSERT_EQ(app.console_lines.size(), 10u);
    EXPECT_EQ(app.seen_console_lines, 4u) << "991 lines dropped in one step";
    EXPECT_EQ(app.console_lines.back().text, "");
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Error);
    // Only the shape of the time is checked, since the clock can't be fixed here. The seconds may
    // reach 60, which a leap second can produce.
    EXPECT_TRUE(std::regex_match(app.console_lines.back().time, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));

    // A maximum of 0 still keeps the newest line. The first push drops 10 of 11 lines, more than
    // the 4 counted as seen, so that count stops at 0 and does not go below it.
    app.console_max_lines = 0;
    push_console_line(app, ConsoleLevel::Normal, "a");
    push_console_line(app, ConsoleLevel::Normal, "b");
    ASSERT_EQ(app.console_lines.size(), 1u);
    EXPECT_EQ(app.console_lines[0].text, "b");
    EXPECT_EQ(app.seen_console_lines, 0u);

    std::vector<ConsoleEntry> lines(5);
    std::uint64_t scroll = 5;
    // Returns the number of lines dropped: 5 lines with a bound of 2 lose 3, and the scroll goes
    // from 5 to 2 with them.
    EXPECT_EQ(apply_console_bound(lines, scroll, 2), 3u);
    EXPECT_EQ(scroll, 2u);
}

TEST(FileOperationSlot, OneAtATimeWithItsStatus) {
    AnalyzerApp app;
    // One successful claim does two things: it takes the slot and starts a progress status with
    // the operation's label and a total of 100.
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::BlfExport));
    ASSERT_TRUE(app.progress.has_value());
    EXPECT_EQ(app.progress->label, "Saving BLF");
    ASSERT_TRUE(app.progress->counts.has_value());
    EXPECT_EQ(app.progress->counts->total, 100u);

    // A refused claim names both the wanted and the running operation, and the slot stays with its
    // first owner.
    EXPECT_FALSE(app.claim_file_operation(FileOperationKind::CsvExport));
    EXPECT_EQ(app.console_lines.back().text, "Cannot CSV export while BLF export is in progress.");
    EXPECT_EQ(app.active_file_operation, FileOperationKind::BlfExport);
    // A load that ends while an export holds the slot leaves the export's slot and status alone.
    app.release_file_operation(FileOperationKind::LogImport, JobOutcome::Succeeded);
    EXPECT_EQ(app.active_file_operation, FileOperationKind::BlfExport);
    EXPECT_FALSE(app.progress->finished_at.has_value());

    // Release by the owner frees the slot at once, but the progress status stays with a finish
    // time, so its end can still be shown. The next claim doesn't have to wait for it to go.
    app.release_file_operation(FileOperationKind::BlfExport, JobOutcome::Succeeded);
    EXPECT_FALSE(app.active_file_operation.has_value());
    EXPECT_TRUE(app.progress->finished_at.has_value());
    EXPECT_TRUE(app.claim_file_operation(FileOperationKind::CsvExport));
}

TEST(FileOperationSlot, MeasurementStartIsRefusedWhileOneRuns) {
    narvo::testing::TempDir dir;
    test::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    AnalyzerApp app;
    // The slot is filled directly, without a claim, because the start needs only the kind to
    // refuse and to word its message.
    app.active_file_operation = FileOperationKind::LogImport;
    start_measurement(app);
    EXPECT_FALSE(app.measurement_running);
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().text, "Cannot start measurement while log import is in progress.");
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Warning);
}

TEST(ProgressStatus, LabelRulesAndExpiry) {
    std::optional<ProgressStatus> status;
    // Times are passed in as arguments, so the test moves through them by adding seconds to a
    // fixed start and never has to wait.
    const SteadyTime t0{};
    set_status_text(status, "Reading log file", t0);
    set_status_text(status, "Reading log file", t0 + std::chrono::seconds(5));
    EXPECT_EQ(status->started_at, t0) << "a running job keeps its start";
    // Gives the running status counts, so that the next call shows a change of label clearing
    // them.
    count_status(status, "Reading log file", 3, 10);
    set_status_text(status, "Saving BLF", t0 + std::chrono::seconds(6));
    EXPECT_FALSE(status->counts.has_value()) << "a new label replaces a counted status";

    // Finishing is what separates the two cases with an unchanged label: a repeated text keeps the
    // old start while the job runs, but takes the new one, t0 + 11 s, once it has finished.
    finish_status(status, "Saving BLF", t0 + std::chrono::seconds(10), JobOutcome::Succeeded);
    set_status_text(status, "Saving BLF", t0 + std::chrono::seconds(11));
    EXPECT_EQ(status->started_at, t0 + std::chrono::seconds(11)) << "a finished job starts afresh";

    finish_status(status, "Saving BLF", t0 + std::chrono::seconds(20), JobOutcome::Succeeded);
    // The limit is strict: finished at 20 s, the status is still there at 22 s and is gone one
    // millisecond later.
    expire_status(status, t0 + std::chrono::seconds(22));
    EXPECT_TRUE(status.has_value()) << "exactly 2 s is not enough";
    expire_status(status, t0 + std::chrono::seconds(22) + std::chrono::milliseconds(1));
    EXPECT_FALSE(status.has_value());
}

TEST(WindowTitle, FromTheProjectName) {
    EXPECT_EQ(update_window_title(std::nullopt), "Narvo [ Untitled ]");
    // The title uses the file name without its last extension, so "Bench.v2.nrvfg" keeps ".v2".
    // Blanks around the name are trimmed, wide ones included, and a name made only of blanks
    // counts as untitled.
    const std::pair<const char*, const char*> cases[] = {
        {"/p/Engine Test.nrvfg", "Narvo [ Engine Test ]"},
        {"/p/.nrvfg", "Narvo [ .nrvfg ]"},  // a leading dot starts no extension
        {"/p/Bench.v2.nrvfg", "Narvo [ Bench.v2 ]"},
        {"/p/   .nrvfg", "Narvo [ Untitled ]"},
        {"/p/\xE3\x80\x80Lab\xC2\xA0.nrvfg", "Narvo [ Lab ]"},
        // Bytes that are not UTF-8 are shown as replacement characters.
        {"/p/Rig\xFF.nrvfg", "Narvo [ Rig\xEF\xBF\xBD ]"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(update_window_title(std::filesystem::path(path)), title) << path;
}

TEST(WindowSteps, CloseGateTitleAndGeometry) {
    AnalyzerApp app;
    RecordingWindow window;

    // Nothing pending: no command at all, no console line.
    handle_close_request(app, window);
    sync_window_geometry(app, window);
    EXPECT_TRUE(window.commands.empty());

    // Called twice on purpose: the title sent last is remembered, so an unchanged one sends no
    // second command.
    sync_window_title(app, window);
    sync_window_title(app, window);
    EXPECT_EQ(window.commands, std::vector<std::string>{"title Narvo [ Untitled ]"});
    window.commands.clear();

    // A close during an export is refused and the window stays.
    window.info.close_requested = true;
    app.active_file_operation = FileOperationKind::BlfExport;
    handle_close_request(app, window);
    EXPECT_EQ(window.commands, std::vector<std::string>{"cancel_close"});
    EXPECT_EQ(app.console_lines.back().text, "Cannot exit Narvo while BLF export is in progress.");
    EXPECT_FALSE(app.exit_confirmed);

    app.active_file_operation.reset();
    window.commands.clear();
    handle_close_request(app, window);
    // Even an allowed close is first cancelled and then issued again as the app's own command.
    // exit_confirmed marks that second pass, so the request is let through and the two commands
    // don't repeat forever.
    EXPECT_EQ(window.commands, (std::vector<std::string>{"cancel_close", "close"}));
    EXPECT_TRUE(app.exit_confirmed);
    window.commands.clear();
    handle_close_request(app, window);
    EXPECT_TRUE(window.commands.empty()) << "a confirmed exit passes untouched";

    // Geometry: pending commands go once; small sizes are not stored (the
    // applied size is the one kept).
    window.info = {};
    app.pending_inner_size = std::pair{900.0f, 700.0f};
    app.pending_maximized = true;
    window.info.inner_rect = dock::Rect{{10, 20}, {310, 520}};  // 300 x 500
    window.info.maximized = false;
    sync_window_geometry(app, window);
    EXPECT_EQ(window.commands, (std::vector<std::string>{"size 900x700", "maximize"}));
    // The reported 300 x 500 is too small to store, so the size just applied is kept. The position
    // has no such limit, and without an outer rectangle it comes from the inner one.
    EXPECT_EQ(app.window_size, (std::pair{900.0f, 700.0f}));
    EXPECT_EQ(app.window_position, (std::pair{10.0f, 20.0f}));
    window.commands.clear();
    // 320 x 240 is large enough and is stored. Now that an outer rectangle is given, the position
    // comes from it: 5, 6 and not 0, 0. The pending size and maximise were used up by the call
    // before, so no command follows.
    window.info.inner_rect = dock::Rect{{0, 0}, {320, 240}};
    window.info.outer_rect = dock::Rect{{5, 6}, {325, 270}};
    sync_window_geometry(app, window);
    EXPECT_TRUE(window.commands.empty());
    EXPECT_EQ(app.window_size, (std::pair{320.0f, 240.0f}));
    EXPECT_EQ(app.window_position, (std::pair{5.0f, 6.0f}));
    window.info.maximized = true;
    window.info.inner_rect = dock::Rect{{0, 0}, {1920, 1080}};
    sync_window_geometry(app, window);
    EXPECT_TRUE(app.window_maximized);
    EXPECT_EQ(app.window_size, (std::pair{320.0f, 240.0f})) << "a maximised window keeps the normal geometry";
}

TEST(RequestWindowClose, RefusedDuringAFileOperation) {
    AnalyzerApp app;
    RecordingWindow window;
    app.active_file_operation = FileOperationKind::CsvExport;
    // Opened beforehand to show the difference: a refusal leaves the confirmation open, while an
    // accepted close shuts it.
    app.exit_confirmation_open = true;
    app.request_window_close(window);
    EXPECT_EQ(app.console_lines.back().text, "Cannot exit Narvo while CSV export is in progress.");
    EXPECT_TRUE(app.exit_confirmation_open);
    EXPECT_TRUE(window.commands.empty());
    app.active_file_operation.reset();
    app.request_window_close(window);
    EXPECT_FALSE(app.exit_confirmation_open);
    EXPECT_TRUE(app.exit_confirmed);
    // No cancel_close here, unlike in handle_close_request: this close starts in the app, so there
    // is no request from the window to hold back.
    EXPECT_EQ(window.commands, std::vector<std::string>{"close"});
}

TEST(WorkspaceNames, NextAddedName) {
    const auto with = [](std::vector<std::string> names) {
        std::vector<Workspace> ws;
        for (auto& n : names) ws.push_back(Workspace{n, dock::DockState::empty()});
        return next_workspace_name(ws);
    };
    // The lowest free number is taken, not the one after the highest.
    EXPECT_EQ(with({"Workspace 2", "Workspace 3"}), "Workspace 1");
    // The numbers are read as values and not compared as text: "+4" takes 4 and "05" takes 5, so 6
    // is the first one free.
    EXPECT_EQ(with({"Workspace 1", "Workspace 2", "Workspace 3", "Workspace +4", "Workspace 05"}), "Workspace 6");
    // Number 1 counts as taken although no name here is spelled exactly "Workspace 1": other case
    // or extra spaces don't free it. The 9 and the -1 leave 2 available.
    EXPECT_EQ(with({"workspace 1", "Workspace 9", "Workspace -1", "Workspace  1 "}), "Workspace 2");
    EXPECT_EQ(with({"Workspace 1", "Workspace 2", "Workspace 3", "Workspace 4", "Workspace 5", "Workspace 6", "Workspace 7"}),
              "Workspace 8");
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(ExitCleanup, RemovesOnlyATemporaryLogFolderUnderTheSessionsRoot) {
    namespace fs = std::filesystem;
    const testing::TempDir own;
    const fs::path& base = own.path();
    const fs::path root = base / "log-sessions";
    const fs::path live = root / "current-session.nrvlog";
    const fs::path converted = root / "converted.nrvlog";
    const fs::path outside = base / "elsewhere";
    const fs::path unmarked = root / "made-by-someone-else.nrvlog";
    // Each folder gets a file, so removal has to deal with a folder that isn't empty, and the
    // manifest shows later whether the contents survived.
    for (const fs::path& p : {live, converted, outside, unmarked}) {
        fs::create_directories(p);
        std::ofstream(p / "manifest.json") << "{}";
    }
    // The folders the program makes carry its marker.
    for (const fs::path& p : {live, converted, outside}) ASSERT_TRUE(platform::mark_owned_folder(p));

    const std::string setting = root.string();
    // The good case: under the root, marked and not the live session. The folder goes and the
    // optional is cleared. Each case below breaks one of these conditions.
    std::optional<fs::path> folder = converted;
    remove_temporary_log_folder(folder, setting);
    EXPECT_FALSE(folder.has_value());
    EXPECT_FALSE(fs::exists(converted));

    // Lies under the root just like converted, so the missing marker alone protects it.
    folder = unmarked;
    remove_temporary_log_folder(folder, setting);
    EXPECT_TRUE(fs::exists(unmarked / "manifest.json")) << "a folder the program did not make stays";

    // Has the marker and lies under the root, so what saves it is being the current session's
    // folder.
    folder = live;
    remove_temporary_log_folder(folder, setting);
    EXPECT_TRUE(fs::exists(live / "manifest.json")) << "the live session survives";

    // The outside folder carries the marker, so only its place protects it. The root itself must
    // not count as lying under the root. The third path begins with the root as text but leads out
    // of it through "..", so comparing prefixes would not be enough.
    for (const fs::path& p : {outside, root, root / ".." / "elsewhere"}) {
        folder = p;
        remove_temporary_log_folder(folder, setting);
        // The reference is forgotten even when nothing was deleted, so a refused folder is not
        // tried again through it.
        EXPECT_FALSE(folder.has_value());
    }
    EXPECT_TRUE(fs::exists(outside / "manifest.json")) << "nothing outside the sessions root is removed";
    EXPECT_TRUE(fs::exists(live / "manifest.json"));
}

// Exit during a measurement stops it first: the recording is finished and
// the settings are written after it.
TEST(ExitCleanup, ExitStopsARunningMeasurementFirst) {
    // Declared before the app, so the directory is still there while the app and its recording are
    // being destroyed.
    const testing::TempDir dir;
    const test::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir.path() / "temp");
    start_measurement(app);
    // The rest means something only if a measurement really runs, so a failed start ends the test
    // here.
    ASSERT_TRUE(app.measurement_running);
    app.on_exit();
    EXPECT_FALSE(app.measurement->is_measuring());
    EXPECT_FALSE(app.measurement_running);
    // The finished session can still be read after on_exit, and its manifest on disk shows that
    // the recording was closed properly and not just cut off.
    ASSERT_TRUE(app.measurement->finished_session().has_value());
    EXPECT_TRUE(std::filesystem::exists(app.measurement->finished_session()->path / "manifest.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "Narvo" / "settings.json"));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(Console, TheConsoleTabAppliesALoweredMaximumBeforeDrawing) {
    AnalyzerApp app;
    for (int i = 0; i < 20; ++i) push_console_line(app, ConsoleLevel::Normal, std::to_string(i));
    // Twelve lines count as seen, fewer than the 15 about to be dropped, so this count has to end
    // at 0.
    app.seen_console_lines = 12;
    app.console_max_lines = 5;
    // No line is pushed here. A lowered maximum must work on the lines already held, or the tab
    // would draw all 20 until the next message came: 0 to 14 go and "15" is first.
    bound_console_for_view(app);
    ASSERT_EQ(app.console_lines.size(), 5u);
    EXPECT_EQ(app.console_lines.front().text, "15");
    EXPECT_EQ(app.seen_console_lines, 0u);
    app.console_max_lines = 0;
    bound_console_for_view(app);
    // The view also corrects the setting itself: 0 becomes 1, so the newest line, "19", stays.
    EXPECT_EQ(app.console_max_lines, 1u);
    ASSERT_EQ(app.console_lines.size(), 1u);
    EXPECT_EQ(app.console_lines.front().text, "19");
}

}  // namespace
}  // namespace narvo
