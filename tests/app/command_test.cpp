// The "@" commands on a real window record: requests carried out after the
// run, the window's refusals in the reply, and the log time jump.

#include "app/command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/analyzer_app.hpp"
#include "app/file_export.hpp"
#include "app/steps/measurement.hpp"
#include "app/top_panel.hpp"
#include "dbc/sample_dbc.hpp"
#include "logfile/export.hpp"
#include "platform/read_file.hpp"
#include "session/test_support.hpp"
#include "support/null_window.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"
#include "transmit/window_link.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Drives the "@" commands through run_direct_commands on an AnalyzerApp and checks both the reply
// text and the state left behind. Queries answer while the batch runs, whereas requests are
// carried out after it, so a query placed behind a request in the same batch still reports the old
// state. What the window refuses is appended to the reply as [request_refused] blocks. Log loads,
// exports and sends finish later, so a test has to settle or poll them before it looks at their
// results.
class CommandRequests : public ::testing::Test {
protected:
    // Reads dir_ to build its value, so dir_ has to be declared before config_home_: members are
    // initialised in declaration order, not in the order of this list.
    CommandRequests() : config_home_("XDG_CONFIG_HOME", (dir_.path() / "config").string()) {}

    // Frames on bus 1 with identifier 0x100, 50 ms apart from 10 s on, so frames(10) covers 10.00
    // s to 10.45 s. The first data byte is the index, which tells frames apart up to 256 of them.
    static std::vector<CanFrame> frames(std::size_t count) {
        std::vector<CanFrame> list;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 1};
            CanFrame frame = new_can_frame(0x100, data, 1);
            frame.timestamp_us = 10'000'000 + i * 50'000;
            list.push_back(frame);
        }
        return list;
    }

    // Declared first so that it also outlives config_home_, whose value points into this folder;
    // destruction runs in reverse order.
    test::ScratchFolder dir_;
    test::ScopedEnv config_home_;
};

TEST_F(CommandRequests, FileRequestsLoadSaveAndExport) {
    AnalyzerApp app;
    const fs::path log = dir_.path() / "drive.asc";
    ASSERT_TRUE(export_frames_to_file(log, frames(10)));
    const fs::path dbc = dir_.path() / "vehicle.dbc";
    test::write_text(dbc, std::string(test_support::kSampleDbc));

    // The order of the lines matters: the summary stands behind the load and still has to report
    // an empty trace, because the load starts only once the whole batch has run.
    const std::string reply = run_direct_commands(app, "@log.load path=" + log.string() + "\n@log_summary\n@dbc.load bus=2 path=" +
                                                           dbc.string());
    EXPECT_NE(reply.find("frame_count: 0"), std::string::npos) << "the summary ran before the load";
    // The load finishes after the reply is returned, so the frame count below means something only
    // once it has settled.
    ASSERT_TRUE(test::settle_log_load(app));
    EXPECT_EQ(app.measurement->store().frame_list.size(), 10U);
    ASSERT_TRUE(app.buses.databases().contains(2));
    EXPECT_NE(run_direct_commands(app, "@dbc_summary").find("- Bus 2 messages=4"), std::string::npos);

    // Each save says on the console where it goes.
    const auto logged = [&app](const std::string& text) {
        // Compares the whole console text, so a line with a wrong path or an extra suffix does not
        // count as a match.
        return std::ranges::any_of(app.console_lines, [&](const ConsoleEntry& line) { return line.text == text; });
    };
    const fs::path project = dir_.path() / "demo.nrvfg";
    EXPECT_EQ(run_direct_commands(app, "@project.save path=" + project.string()).find("[request_refused]"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(project));
    EXPECT_TRUE(logged("AI requested save to: " + project.string()));
    EXPECT_EQ(app.project_path, project);
    EXPECT_NE(run_direct_commands(app, "@project").find("project_path: " + project.string()), std::string::npos);

    // With no path in the command and none held by the app, the save has to go through the dialog.
    app.project_path.reset();
    run_direct_commands(app, "@save_project");
    EXPECT_TRUE(logged("AI requested save but no path provided. Opening dialog..."));
    const fs::path chosen = dir_.path() / "chosen";
    // The dialog's answer is only queued here; deliver hands it to the app, and that is when the
    // file gets written. The chosen name has no extension, and the save adds ".nrvfg".
    ASSERT_TRUE(app.dialogs.answer_files({chosen}));
    app.dialogs.deliver(app);
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "chosen.nrvfg"));
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Normal);

    // The dialog save wrote chosen.nrvfg, so the check below shows that loading moves the held
    // path back to demo.nrvfg.
    run_direct_commands(app, "@project.load path=" + project.string());
    EXPECT_EQ(app.project_path, project);
    // The project brings its log with it; that load has to end before the export below has frames
    // to write.
    ASSERT_TRUE(test::settle_log_load(app));

    const fs::path exported = dir_.path() / "x.blf";
    const std::string export_reply = run_direct_commands(app, "@log.export path=" + exported.string());
    EXPECT_NE(export_reply.find("message: Log export requested (blf): " + exported.string()), std::string::npos);
    NullWindow window;
    // The export runs in steps that poll_file_export collects, and an empty receiver marks its
    // end. With 1 ms of sleep a round, the loop gives up after 20 seconds or a little more instead
    // of hanging.
    for (int i = 0; i < 20'000 && app.file_export.receiver; ++i) {
        poll_file_export(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(fs::is_regular_file(exported)) << export_reply << "\n" << app.console_lines.back().text;
    // The file written just above is now in the way: an export refuses an existing destination
    // rather than replacing it.
    EXPECT_TRUE(run_direct_commands(app, "@log.export path=" + exported.string() + " format=blf")
                    .ends_with("\n\n[request_refused]\nDestination already exists: " + exported.string()));
    // Without a format or an extension the export writes ASC.
    const fs::path plain = dir_.path() / "plain";
    run_direct_commands(app, "@log.export path=" + plain.string());
    for (int i = 0; i < 20'000 && app.file_export.receiver; ++i) {
        poll_file_export(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(platform::read_file_bytes(dir_.path() / "plain.asc").value_or("").starts_with("date "))
        << app.console_lines.back().text;
    // Requests without a path reach the window and are refused there in its words; nothing held is lost.
    const std::string empty = run_direct_commands(app, "@log.load\n@dbc.load bus=2\n@project.load path=\n@log.export");
    EXPECT_TRUE(empty.ends_with("\n\n[request_refused]\nCannot load the log: no path was given.\n\n[request_refused]\nCannot "
                                "load the DBC: no path was given.\n\n[request_refused]\nCannot load the project: no path was "
                                "given.\n\n[request_refused]\nCannot export the log: no path was given."))
        << empty;
    // Settling first makes sure that a load started by mistake would show in the counts below.
    ASSERT_TRUE(test::settle_log_load(app));
    EXPECT_EQ(app.measurement->store().frame_list.size(), 10U);
    EXPECT_TRUE(app.buses.databases().contains(2));
    EXPECT_EQ(app.project_path, project);
    EXPECT_FALSE(fs::exists(dir_.path() / ".asc"));
}

TEST_F(CommandRequests, MeasurementSendAndTheRefusalsWhileMeasuring) {
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_.path() / "temp");
    // Nothing has been started yet, so the send must be refused. Its data is written with commas;
    // the send further down writes the bytes without separators, and both forms are used on
    // purpose.
    const std::string unsent = run_direct_commands(app, "@tx.send id=0x123 data=01,02");
    EXPECT_TRUE(unsent.ends_with("\n\n[request_refused]\nCannot transmit: hardware not started.")) << unsent;
    // The send's own block says so too, before the refusal at the end.
    EXPECT_EQ(unsent.find("Frame scheduled"), std::string::npos) << unsent;
    EXPECT_EQ(unsent.find("status: ok"), std::string::npos) << unsent;
    EXPECT_NE(unsent.find("operation: SendFrame\nmessage: not done; the refusal follows below"), std::string::npos) << unsent;

    // The health block still says false because the start is carried out after the batch; the flag
    // checked next is already true when the call returns.
    const std::string started = run_direct_commands(app, "@app.start\n@app_health");
    EXPECT_NE(started.find("is_logging: false"), std::string::npos);
    ASSERT_TRUE(app.measurement_running);
    EXPECT_EQ(run_direct_commands(app, "@tx.send bus=1 id=0x7A5 data=0A0B0C").find("[request_refused]"), std::string::npos);
    // The largest standard identifier stays standard; one more is sent extended.
    EXPECT_EQ(run_direct_commands(app, "@tx.send id=0x7FF data=01\n@tx.send id=0x800 data=02").find("[request_refused]"),
              std::string::npos);
    NullWindow window;
    // Looks for a frame of our own, not a received one, and compares the extended flag too, so
    // 0x800 sent as a standard frame would not pass.
    const auto sent = [&](std::uint32_t id, std::string_view data, bool extended) {
        const FrameList& list = app.measurement->store().frame_list;
        for (std::size_t f = 0; f < list.size(); ++f) {
            if (!list[f].is_rx && list[f].id == id && list[f].data_hex() == data && list[f].is_extended == extended) return true;
        }
        return false;
    };
    bool returned = false;
    for (int i = 0; i < 3000 && !returned; ++i) {
        // Transmit comes before intake in each round, so a frame sent in this round can already be
        // taken into the trace by the same round. The loop ends when all three frames are there,
        // or after 3000 rounds.
        transmit_step(app.transmit_context());
        run_live_intake(app, window);
        returned = sent(0x7A5, "0A 0B 0C", false) && sent(0x7FF, "01", false) && sent(0x800, "02", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(returned) << "the sent frames are in the trace";

    // The two paths to load need not exist: the running measurement is the reason given, not a
    // missing file.
    const std::string refused = run_direct_commands(app, "@log.load path=/nonexistent.asc\n@project.load path=/p.nrvfg\n"
                                                         "@log.export path=" + (dir_.path() / "e.asc").string());
    EXPECT_NE(refused.find("[request_refused]\nCannot load log files while measurement is running."), std::string::npos);
    EXPECT_NE(refused.find("[request_refused]\nCannot load projects while measurement is running."), std::string::npos);
    EXPECT_NE(refused.find("[request_refused]\nCannot export logs while measurement is running."), std::string::npos);

    run_direct_commands(app, "@app.stop");
    EXPECT_FALSE(app.measurement_running);
}

// A request the window carried out reads "status: ok" with what the window
// warned of listed in its own block; only a request that did not happen is
// refused, and its own block is the one marked, also among identical lines.
TEST_F(CommandRequests, ARequestCarriedOutIsOkWithItsWarningsAndOnlyTheOneNotDoneIsRefused) {
    AnalyzerApp app;
    const fs::path dbc = dir_.path() / "vehicle.dbc";
    // The two added comment statements are the ones the loader skips, which gives exactly two
    // warnings while the rest of the DBC still loads.
    test::write_text(dbc, std::string(test_support::kSampleDbc) + "CM_ 416 \"engine note\";\nCM_ 512 \"brake note\";\n");
    const std::string loaded = run_direct_commands(app, "@dbc.load bus=2 path=" + dbc.string());
    EXPECT_EQ(loaded.find("[request_refused]"), std::string::npos) << loaded;
    EXPECT_TRUE(loaded.starts_with("[tool_result]\nstatus: ok\noperation: LoadDbc\nmessage: DBC load requested for Bus 2: " +
                                   dbc.string() + "\npath: " + dbc.string() + "\nwarnings:\n- Skipped line "))
        << loaded;
    // Eight lines hold seven line breaks: the header, status, operation, message, path and
    // "warnings:", then the two skipped lines. A further warning or block would raise the count.
    EXPECT_EQ(std::ranges::count(loaded, '\n'), 7) << "one line per skipped comment: " << loaded;
    ASSERT_NE(app.buses.database(2), nullptr);
    EXPECT_EQ(app.buses.database(2)->dbc.skipped_statement_count, 2U);
    EXPECT_NE(run_direct_commands(app, "@dbc_summary").find("- Bus 2 messages=4"), std::string::npos);

    // The second of two identical loads finds the first one running.
    const fs::path log = dir_.path() / "drive.asc";
    ASSERT_TRUE(export_frames_to_file(log, frames(10)));
    const std::string line = "@log.load path=" + log.string();
    const std::string twice = run_direct_commands(app, line + "\n" + line);
    // Blocks are separated by an empty line, so the first one ends at the first double line break;
    // the 2 added below steps over that break.
    const std::string first = twice.substr(0, twice.find("\n\n"));
    EXPECT_TRUE(first.starts_with("[tool_result]\nstatus: ok\noperation: LoadLog\nmessage: Log load requested: ")) << twice;
    const std::string second = twice.substr(first.size() + 2);
    EXPECT_TRUE(second.starts_with("[tool_result]\nstatus: refused\noperation: LoadLog\nmessage: not done; the refusal "
                                   "follows below\npath: " + log.string() + "\n\n[request_refused]\nCannot "))
        << twice;
    ASSERT_TRUE(test::settle_log_load(app));
    // Ten and not twenty: the refused second load added nothing.
    EXPECT_EQ(app.measurement->store().frame_list.size(), 10U);
}

TEST_F(CommandRequests, TimeJumpMovesTheWorkspacesTabs) {
    AnalyzerApp app;
    app.measurement->store().frame_list.append(frames(10));
    app.workspaces = {Workspace{"Empty", {}}, Workspace{"Full", {}}};
    app.active_workspace_index = 1;
    // Takes up all eight Log Monitor instances in the second workspace, so that the first has none
    // and cannot open one.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
    app.active_workspace_index = 0;
    const OpenedTab graph = app.open_view_tab(TabKind::SignalGraph);
    ASSERT_TRUE(graph.opened);
    // Cleared so that a value found here later could only have come from the command.
    app.log_monitor.tabs[1].pending_time_jump.reset();

    // The jump is partly done: the graph in the current workspace gets its marker at 10.1 s even
    // though no Log Monitor can follow.
    const std::string reply = run_direct_commands(app, "@log.go=10.1");
    EXPECT_TRUE(reply.ends_with("\n\n[navigation_notice]\nCurrent workspace has no Log Monitor, and a new one could not be "
                                "opened because all 8 Log Monitor instances are already in use. Other workspaces were not "
                                "changed."))
        << reply;
    EXPECT_EQ(app.signal_graphs.graph(graph.instance).linked_time_marker, 10.1);
    EXPECT_FALSE(app.log_monitor.tabs[1].pending_time_jump.has_value()) << "other workspaces are not changed";
    // The notice was moved into the reply, so none is left behind to be shown a second time.
    EXPECT_FALSE(app.navigation_notice.has_value());

    app.active_workspace_index = 1;
    // Summary mode and a selected frame are set beforehand because the jump has to clear both as
    // well as store the time.
    app.log_monitor.tabs[3].summary_mode = true;
    app.log_monitor.tabs[3].selected_frame = 2;
    EXPECT_EQ(run_direct_commands(app, "@log.go=10.15").find("[navigation_notice]"), std::string::npos);
    EXPECT_EQ(app.log_monitor.tabs[3].pending_time_jump, 10.15);
    EXPECT_FALSE(app.log_monitor.tabs[3].summary_mode);
    EXPECT_FALSE(app.log_monitor.tabs[3].selected_frame.has_value());

    // A command typed in a graph takes this route instead of run_direct_commands; it must have the
    // same effect and be used up once run.
    app.signal_graphs.local_command = "@log.go=10.2";
    run_graph_local_command(app);
    EXPECT_EQ(app.log_monitor.tabs[3].pending_time_jump, 10.2);
    EXPECT_FALSE(app.signal_graphs.local_command.has_value());
}

// The graphs' signals once each, in natural order (bus, identifier, name).
TEST_F(CommandRequests, TheSnapshotHoldsEveryGraphsSignalsOnceAndTheWindowsFacts) {
    AnalyzerApp app;
    // Signal A is in both graphs and B is listed before A, so the three sorted rows expected below
    // show both the merging and the ordering.
    app.signal_graphs.graph(2).selected_signals = {{1, 0x100, "B"}, {1, 0x100, "A"}};
    app.signal_graphs.graph(1).selected_signals = {{1, 0x100, "A"}, {2, 0x200, "C"}};
    app.measurement->store().frame_list.append(frames(3));
    // Two of the three channels are enabled, and "2 input(s)" counts just those.
    app.hardware_channels.resize(3);
    app.hardware_channels[0].enabled = true;
    app.hardware_channels[1].enabled = false;
    app.hardware_channels[2].enabled = true;
    app.protocol = CanProtocol::CanFd;
    EXPECT_EQ(run_direct_commands(app, "@signal.selected\n@project"),
              "[tool_result]\ncommand: signal.selected\nrow_count: 3\nrows:\n- Bus 1 0x100 A\n- Bus 1 0x100 B\n- Bus 2 0x200 C\n\n"
              "[tool_result]\ncommand: project\nproject_path: (unsaved)\nhardware: 2 input(s)\nprotocol: CanFd\nframes: 3\n"
              "dbc_count: 0\nselected_signals: 3");
}

// app_health and the top panel's status area give the same figures: every
// frame the measurement took in, also those trimmed from the list since, and
// the list's own length and error count where nothing was counted per bus.
TEST_F(CommandRequests, AppHealthAndTheStatusAreaCountFramesAlike) {
    AnalyzerApp app;
    // Takes both figures from the same state, so a difference between the command and the panel
    // cannot come from a change in between.
    const auto health_and_totals = [&] {
        const FrameTotals totals = top_panel_inputs(app).totals;
        return std::pair(run_direct_commands(app, "@app_health"), std::pair(totals.total, totals.errors));
    };
    FrameStore& store = app.measurement->store();
    // Appending straight to the list bypasses the per-bus counters, which brings in the fallback:
    // 4 from the list's length and 1 from total_error_frames.
    store.frame_list.append(frames(4));
    store.total_error_frames = 1;
    EXPECT_EQ(health_and_totals(), std::pair(std::string("[tool_result]\ncommand: app_health\nis_logging: false\n"
                                                         "frame_count: 4\ndbc_file_count: 0\nerror_frame_count: 1"),
                                             std::pair(std::uint64_t{4}, std::uint64_t{1})));

    store.clear();
    std::vector<CanFrame> taken_in = frames(30);
    // Every third frame, ten in all, goes to bus 2 and twenty stay on bus 1. Error frames 5 and 6
    // fall on different buses, so the totals are right only if the buses are added up.
    for (std::size_t i = 0; i < taken_in.size(); i += 3) taken_in[i].bus = 2;
    taken_in[5].is_error = true;
    taken_in[6].is_error = true;
    append_counted(store, store.frame_list, taken_in);
    // Ten frames remain and both error frames are gone from the list, so 30 and 2 can come only
    // from the counters.
    store.frame_list.drop_front(20);  // trimmed as a long measurement trims it
    EXPECT_EQ(count_frames(store), (FrameFigures{30, 2}));
    EXPECT_EQ(health_and_totals(), std::pair(std::string("[tool_result]\ncommand: app_health\nis_logging: false\n"
                                                         "frame_count: 30\ndbc_file_count: 0\nerror_frame_count: 2"),
                                             std::pair(std::uint64_t{30}, std::uint64_t{2})));

    // The other buses already hold 30 frames and 2 errors; plain unsigned addition would wrap to
    // 29 and 1.
    store.bus_frame_counters[3] = BusFrameCounters{UINT64_MAX, UINT64_MAX, 0};
    EXPECT_EQ(count_frames(store), (FrameFigures{UINT64_MAX, UINT64_MAX})) << "saturates";
}

}  // namespace
}  // namespace narvo
