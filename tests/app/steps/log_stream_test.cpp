// The Log Stream through the window record: requests as the tab viewer
// applies them, the per-frame step, a measurement on the simulator input,
// and the tabs' settings in the project file.
#include "app/steps/log_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "app/steps/measurement.hpp"
#include "app/project_flow.hpp"
#include "app/tab_viewer.hpp"
#include "log_stream/source_logs.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Window frames (live intake, transmission, Log Stream) until `done`.
bool run_frames_until(AnalyzerApp& app, const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    // The null window stands in for the real one, so the two steps that take a window can run
    // without a display.
    NullWindow window;
    // The limit is measured on the steady clock, so a change of the system time can neither
    // shorten nor stretch the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The Log Stream step comes last, so the condition below sees the state that this pass has
        // just left. The condition is tested only after a full pass, so even one that already
        // holds lets one frame run.
        run_live_intake(app, window);
        (void)transmit_step(app.transmit_context());
        log_stream_step(app, window);
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // Running out of time gives false rather than a failure here; the tests wrap the call in
    // ASSERT_TRUE, so the failure is reported at the caller's line.
    return false;
}

// Arms the tab before the measurement exists: the tab waits armed, and the start of the
// measurement sets the replay going without a second request.
TEST(LogStreamWindow, ReplayedFramesGoOutOnTheSimulatorAndAreRecordedAsTx) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir / "temp");
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 50; ++i) {
        // The identifiers cycle through 0x7A0 to 0x7A3, which is what the count at the end uses to
        // pick the replayed frames out of the store. The first data byte is the frame's index, and
        // 49 still fits in it.
        CanFrame frame = new_can_frame(0x7A0 + static_cast<std::uint32_t>(i % 4), std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 0xC3}, 1);
        // Frames are 2 ms apart from 3 s on, so the last one is at 3.098 s and the whole replay
        // spans 98 ms.
        frame.timestamp_us = 3'000'000 + i * 2'000;
        frames.push_back(frame);
    }
    const std::string trc = (dir / "replay.trc").string();
    log_stream_test::write_with_export(trc, frames);

    // The request only begins the loading; the frames run below carry the source to Ready, and
    // arming waits for that.
    apply_log_stream_tab_request(app, {1, log_stream_request::AddSourceLogs{{trc}}});
    ASSERT_TRUE(run_frames_until(app, [&] { return app.log_stream.tabs.at(1).source_state == SourceState::Ready; }));
    // Held by reference, so the conditions below see what the step writes into the tab as frames
    // run.
    LogStreamTabState& tab = app.log_stream.tabs.at(1);
    // The test waits for the replay to finish, so it must not start over at its end.
    tab.settings.loop_enabled = false;
    apply_log_stream_tab_request(app, {1, log_stream_request::Arm{}});
    ASSERT_TRUE(run_frames_until(app, [&] { return tab.armed; })) << tab.status_text;

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    ASSERT_TRUE(run_frames_until(app, [&] { return tab.status_text.starts_with("Finished."); })) << tab.status_text;
    EXPECT_EQ(tab.status_text, "Finished. Sent 50 frame(s).");
    // The finished status counts frames sent, while the store fills through the live intake, so
    // the last ones may be recorded a few frames later. Only entries that are not received and
    // have an identifier of at least 0x7A0 count, and their number must match exactly.
    ASSERT_TRUE(run_frames_until(app, [&] {
        std::size_t replayed = 0;
        const FrameList& list = app.measurement->store().frame_list;
        for (std::size_t i = 0; i < list.size(); ++i) replayed += !list[i].is_rx && list[i].id >= 0x7A0 ? 1u : 0u;
        return replayed == frames.size();
    }, 5s));
    stop_measurement(app);
    EXPECT_FALSE(tab.active);
}

// The window's hardware inputs decide which buses a replay reaches: arming
// names a bus without one, its frames are skipped and counted, the others go
// out, and the tab ends Idle.
TEST(LogStreamWindow, ABusWithoutHardwareInputIsNamedSkippedAndCounted) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir / "temp");
    const auto frames = log_stream_test::mixed_traffic(200, 0, 1'000);
    std::uint64_t on_bus_1 = 0;
    std::uint64_t on_bus_2 = 0;
    for (const CanFrame& frame : frames) {
        // Error frames belong to neither count, and a frame that is not on bus 1 is taken as bus
        // 2.
        if (!frame.is_error) ++(frame.bus == 1 ? on_bus_1 : on_bus_2);
    }
    const std::string trc = (dir / "two_buses.trc").string();
    log_stream_test::write_with_export(trc, frames);
    // Level and text must both match exactly, so a reworded message or another level does not
    // pass.
    const auto console_has = [&](ConsoleLevel level, const std::string& text) {
        return std::ranges::any_of(app.console_lines, [&](const ConsoleEntry& line) { return line.level == level && line.text == text; });
    };

    apply_log_stream_tab_request(app, {2, log_stream_request::AddSourceLogs{{trc}}});
    ASSERT_TRUE(run_frames_until(app, [&] { return app.log_stream.tabs.at(2).source_state == SourceState::Ready; }));
    LogStreamTabState& tab = app.log_stream.tabs.at(2);
    tab.settings.loop_enabled = false;
    tab.settings.speed = 20.0F;
    apply_log_stream_tab_request(app, {2, log_stream_request::Arm{}});
    // Checked before another frame runs, so the warning has to come from the arm request itself
    // and not from a later step.
    EXPECT_TRUE(console_has(ConsoleLevel::Warning, "Bus 2 has no hardware input: Log Stream will skip its frames."));
    ASSERT_TRUE(run_frames_until(app, [&] { return tab.armed; })) << tab.status_text;

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    // The tab was seen armed above, so both flags being down here means the run has ended, not
    // that it has yet to begin.
    ASSERT_TRUE(run_frames_until(app, [&] { return !tab.armed && !tab.active; })) << tab.status_text;
    EXPECT_EQ(tab.status_text, fmt::format("Finished. Sent {} frame(s).", on_bus_1));
    // The tab's count covers every frame that did not go out, error frames included, whereas the
    // console line below counts only the bus 2 frames that are not errors.
    EXPECT_EQ(tab.skipped_count, frames.size() - on_bus_1);
    EXPECT_TRUE(console_has(ConsoleLevel::Warning, fmt::format("Skipped {} frame(s) for Bus 2: no hardware input.", on_bus_2)));
    stop_measurement(app);
}

TEST(LogStreamWindow, ClosingAnActiveTabStopsItsStreamAndKeepsItsSettings) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir / "temp");
    const std::string trc = (dir / "long.trc").string();
    log_stream_test::write_with_export(trc, log_stream_test::mixed_traffic(2'000, 0, 10'000));
    apply_log_stream_tab_request(app, {4, log_stream_request::AddSourceLogs{{trc}}});
    ASSERT_TRUE(run_frames_until(app, [&] { return app.log_stream.tabs.at(4).source_state == SourceState::Ready; }));
    LogStreamTabState& tab = app.log_stream.tabs.at(4);
    tab.settings.blocked_buses = {2};
    start_measurement(app);
    // The reverse order of the first test: the measurement is already running, so arming prepares
    // the buffer and the stream then starts by itself.
    apply_log_stream_tab_request(app, {4, log_stream_request::Arm{}});
    EXPECT_EQ(tab.status_text, "Preparing Log Stream buffer. Log Stream will start automatically.");
    // Some frames must have gone out first, so that the close below meets a stream in progress.
    ASSERT_TRUE(run_frames_until(app, [&] { return tab.sent_count > 5; })) << tab.status_text;
    AppTabViewer viewer(app);
    // Closing stops the stream but leaves the tab's record in the map, which is why the reference
    // can still be read afterwards.
    EXPECT_TRUE(viewer.on_close(TabId{TabKind::LogStream, 4}));
    EXPECT_FALSE(tab.active);
    EXPECT_EQ(tab.status_text, "Stopped.");
    // The tab turns inactive at once, but its schedule may need further frames to wind down.
    ASSERT_TRUE(run_frames_until(app, [&] { return !tab.schedule_started; }));
    EXPECT_EQ(tab.settings.blocked_buses, (std::set<StoredBusNumber>{2}));
    stop_measurement(app);
}

TEST(LogStreamWindow, SettingsTravelWithTheProjectAndBadOnesChangeNothing) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    AnalyzerApp app;
    PlaybackState settings;
    // 1.1 has no exact float form; widened to double it is written as 1.100000023841858, the text
    // looked for below.
    settings.speed = 1.1F;
    settings.loop_enabled = false;
    // The -1 must survive the round trip too, so stored bus numbers are not limited to positive
    // ones.
    settings.blocked_buses = {-1, 2};
    settings.source_paths = {(dir / "logs" / "a.blf").string(), "/elsewhere/b.nrvlog"};
    settings.source_filters = {{(dir / "logs" / "a.blf").string(), {{1, 0x10, true}}, {}}};
    app.log_stream.tabs[2].settings = settings;
    const fs::path path = dir / "project.nrvfg";
    ASSERT_TRUE(save_project(app, path));
    std::ifstream in(path);
    // The file is read as plain text because the spelling of the number and path matters, and the
    // same text is the base for the broken copies below.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"speed\": 1.100000023841858"), std::string::npos);
    EXPECT_NE(text.find("\"logs/a.blf\""), std::string::npos) << "a path inside the project folder is stored relative";

    // A second app starts without these settings, so equality proves they came from the file, with
    // the relative path turned back into the full one.
    AnalyzerApp again;
    load_project_into_app(again, path);
    ASSERT_TRUE(again.log_stream.tabs.contains(2));
    EXPECT_EQ(again.log_stream.tabs.at(2).settings, settings);
    EXPECT_EQ(again.log_stream.tabs.at(2).status_text, "");

    struct Bad {
        std::string replace;
        std::string message;
    };
    // Each entry replaces the one loop_enabled field. The first writes the field twice; the second
    // adds a speed that is a string, and the error expected is about its type.
    const Bad bad[] = {
        {R"("loop_enabled": false, "loop_enabled": true)", "duplicate field `loop_enabled`"},
        {R"("loop_enabled": false, "speed": "1.0")", "invalid type: string \"1.0\", expected f32"},
    };
    for (const auto& b : bad) {
        // Each round breaks a new copy of the good text, so the faults do not add up.
        std::string broken = text;
        const auto at = broken.find("\"loop_enabled\": false");
        ASSERT_NE(at, std::string::npos);
        broken.replace(at, std::string("\"loop_enabled\": false").size(), b.replace);
        const fs::path broken_path = dir / "broken.nrvfg";
        std::ofstream(broken_path) << broken;
        load_project_into_app(again, broken_path);
        bool found = false;
        for (const auto& line : again.console_lines) {
            // Only the start of the line is compared, so whatever the parser adds after its
            // message is left open. Lines of earlier rounds stay in the console, but the two
            // messages differ, so neither can stand for the other.
            found = found || line.text.starts_with("Failed to parse project file: " + b.message);
        }
        EXPECT_TRUE(found) << b.message;
        // A failed load must leave the settings and the project path of the last good load in
        // place.
        EXPECT_EQ(again.log_stream.tabs.at(2).settings, settings);
        EXPECT_EQ(again.project_path, path);
    }
}

TEST(LogStreamWindow, ThePlusDialogAddsFilesAndSessionFoldersTogether) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    AnalyzerApp app;
    const std::string trc = (dir / "a.trc").string();
    log_stream_test::write_with_export(trc, log_stream_test::mixed_traffic(20, 0));
    const std::string session = (dir / "b.nrvlog").string();
    log_stream_test::write_session(session, log_stream_test::mixed_traffic(30, 0));
    pick_source_logs(app, 6);
    // The pointer is null when the waiting dialog is of another kind, so it is checked before use.
    auto* dialog = std::get_if<ModalDialogs::FileDialog>(app.dialogs.front());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->request.title, "Add Source Logs");
    EXPECT_EQ(dialog->request.mode, FileDialogMode::OpenFiles);
    ASSERT_EQ(dialog->request.filters.size(), 1u);
    EXPECT_EQ(dialog->request.filters[0].extensions, (std::vector<std::string>{"asc", "blf", "trc", "nrvlog"}));
    // The trace is picked twice but kept once: the total below is 20 + 30 = 50 frames, not 70.
    ASSERT_TRUE(app.dialogs.answer_files({trc, session, trc}));
    app.dialogs.deliver(app);
    ASSERT_TRUE(run_frames_until(app, [&] { return app.log_stream.tabs.at(6).source_state == SourceState::Ready; }));
    EXPECT_EQ(app.log_stream.tabs.at(6).settings.source_paths, (std::vector<std::string>{trc, session}));
    EXPECT_EQ(app.log_stream.tabs.at(6).summary->total_frames, 50u);
}

TEST(LogStreamWindow, ANewTabsRecordIsNoChangeOfTheProject) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    AnalyzerApp app;
    // The fingerprint is the baseline for later comparisons, so it is taken before the tab's
    // record exists.
    take_project_fingerprint(app);
    (void)app.log_stream.tabs[3];  // as drawing the tab makes it
    EXPECT_FALSE(project_has_unsaved_changes(app));
    // A value other than the default is a real change, unlike the bare record above.
    app.log_stream.tabs[3].settings.speed = 2.0F;
    EXPECT_TRUE(project_has_unsaved_changes(app));
}

}  // namespace
}  // namespace narvo
