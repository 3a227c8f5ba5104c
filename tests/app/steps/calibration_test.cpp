// The window's calibration turn with a recorded session held: the first XCP
// worker started while no measurement runs lets the Log Monitor go of the
// stretch it read from disk, so the session's XCP frames kept after the
// recording show at the end of the list as they come; a refused start keeps it.
// An A2L load taken over in the window's turn drops that session's tune texts.
// Measurements against an ECU that answers at once while its DAQ runs every
// millisecond: a stop leaves the session connected, and a measurement started
// while the session connects measures. Without a measurement, its samples ask
// the frame loop for one frame a display interval.
#include "app/steps/calibration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/ranges.h>

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/steps/script.hpp"
#include "app/repaint_schedule.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/gui_app_items.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "support/window_app.hpp"
#include "support/xcp_rig.hpp"
#include "xcp/a2l/writer.hpp"
#include "xcp/commands.hpp"
#include "xcp/session.hpp"
#include "xcp/session_definitions.hpp"
#include "xcp/session_workers.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

class CalibrationWithHeldSession : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<CanFrame> frames = test::make_test_frames(0, 40'000);
        LogStorageSettings settings;
        settings.chunk_size_mb = 1;
        auto writer = LogSessionWriter::start(session_folder, settings, 0);
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->send_frames(frames));
        auto manifest = writer->finish();
        ASSERT_TRUE(manifest.has_value());
        // The window holds the session's last 10,000 frames, as after a load.
        app.log_storage_settings.ram_frame_limit = 5'000;
        app.log_storage_settings.temp_directory = dir.path().string();
        app.measurement->store().frame_list.append(std::span(frames).subspan(30'000));
        app.measurement->hold_loaded_session(FinishedSession{session_folder, *manifest, 30'000}, {});
        app.measurement->set_device_discovery(
            [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); });
        ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
        run_disk_log_windows(app.disk_log_context());
        ASSERT_TRUE(app.disk_log.log.has_value());

        // The Log Monitor jumps to the session's start: a stretch read from disk is on show.
        const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
        app.log_monitor.tabs[instance].pending_time_jump = static_cast<double>(frames[100].timestamp_us) / 1e6;
        drive_disk_log_windows(app.disk_log_context());
        ASSERT_TRUE(test::settle_disk_window(app));
        ASSERT_TRUE(shown().shows_stretch());
        ASSERT_EQ(app.disk_log.log->window_start, 0u);
        last_session_frame = frames.back();

        XcpSession session;
        session.id = "xcp_1";
        session.name = "ECU1";
        session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
        app.xcp.workspace.sessions = {session};
    }
    void TearDown() override {
        stop_all_xcp_sessions(app.xcp);
        app.measurement->hardware().release();
    }

    PagedSessionSource& shown() { return log_monitor_source(app.log_monitor, app.measurement->store()); }

    void connect() {
        app.calibration.pending_action = CalibrationAction{CalibrationAction::SendRequest{"xcp_1", XcpRequest{XcpRequest::Connect{}}}};
        apply_calibration_action(app);
    }

    test::ScratchFolder dir;
    std::filesystem::path session_folder = dir.path() / "recorded.nrvlog";
    CanFrame last_session_frame;
    AnalyzerApp app;
};

TEST_F(CalibrationWithHeldSession, TheFirstWorkerStartedIdleDropsTheStretchAndItsFramesFollowTheSession) {
    testing::XcpSlaveConfig config;
    auto slave = std::make_shared<testing::XcpSlave>(config);
    FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
    ASSERT_TRUE(adapter.ready());
    app.hardware_channels = {testing::slcan_input(adapter, 1)};

    connect();
    ASSERT_TRUE(app.xcp.runtimes.contains("xcp_1")) << session_view(app.xcp, "xcp_1").problem.value_or("");
    EXPECT_FALSE(shown().shows_stretch()) << "the stretch read before the worker started is gone";
    // The tabs left it too: the window's next turn does not read it from disk again.
    run_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(app.disk_log.receiver.has_value()) << "the stretch is read again";
    ASSERT_TRUE(app.disk_log.log.has_value());
    EXPECT_EQ(app.disk_log.log->window_start, 30'000u);

    // The window's turns: the Log Monitor is back on the session's last frames, which the
    // session's XCP commands follow as post-logging frames.
    NullWindow window;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && app.measurement->post_logging_xcp_frames().empty()) {
        calibration_step(app, window);
        run_disk_log_windows(app.disk_log_context());
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(app.measurement->post_logging_xcp_frames().empty());
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.disk_log.log.has_value());
    EXPECT_EQ(app.disk_log.log->window_start, 30'000u);
    const FrameList& frames = shown().frames();
    ASSERT_GT(frames.size(), 10'000u);
    EXPECT_EQ(testing::frame_line(frames[9'999]), testing::frame_line(last_session_frame));
    EXPECT_EQ(frames.back().id, 0x7E0u);
    EXPECT_GT(frames.back().timestamp_us, last_session_frame.timestamp_us);
}

TEST_F(CalibrationWithHeldSession, ARefusedStartKeepsTheStretch) {
    HardwareChannelConfig simulator;
    simulator.logical_bus = 1;
    app.hardware_channels = {simulator};
    connect();
    EXPECT_TRUE(app.xcp.runtimes.empty());
    EXPECT_EQ(session_view(app.xcp, "xcp_1").problem,
              "XCP cannot connect on Bus 1 because it is mapped to Simulator hardware.");
    EXPECT_TRUE(shown().shows_stretch());
    EXPECT_EQ(app.disk_log.log->window_start, 0u);
}

TEST(CalibrationStep, AnA2lLoadDropsOnlyThisSessionsTuneTexts) {
    test::ScratchFolder dir;
    AnalyzerApp app;
    XcpSession session;
    session.id = "xcp_1";
    session.name = "ECU1";
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 500};
    XcpVariable speed;
    speed.symbol = XcpSymbol{"", "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.id = "1000:speed";
    session.variables = {speed};
    ASSERT_TRUE(write_a2l(dir.path() / "ecu.a2l", session).has_value());
    session.variables.clear();
    app.xcp.workspace.sessions = {session};
    app.calibration.tune_inputs[xcp_tune_key("xcp_1", "1000:speed")] = "5";
    app.calibration.tune_inputs[xcp_tune_key("xcp_10", "1000:speed")] = "7";

    start_definition_load(app.xcp, "xcp_1", dir.path() / "ecu.a2l", true, false, app.console_sink());
    NullWindow window;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app.xcp.definition_busy() && std::chrono::steady_clock::now() < deadline) {
        calibration_step(app, window);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(app.xcp.definition_busy());
    ASSERT_EQ(app.xcp.workspace.sessions[0].variables.size(), 1u);
    EXPECT_EQ(app.calibration.tune_inputs.size(), 1u);
    EXPECT_TRUE(app.calibration.tune_inputs.contains(xcp_tune_key("xcp_10", "1000:speed")));
}

// The window with one session on a bus whose ECU sends its 1 ms DAQ lists
// through the SLCAN adapter emulator, answering every command at once.
class CalibrationWithFastEcu : public ::testing::Test {
protected:
    void SetUp() override {
        testing::XcpSlaveConfig config;
        config.events = {{"1ms", 1, 6}, {"10ms", 10, 6}};
        config.regions = {{0x1000, {0x34, 0x12}, true}};
        slave = std::make_shared<testing::XcpSlave>(config);
        adapter.emplace(testing::slave_behind_slcan(slave));
        ASSERT_TRUE(adapter->ready());
        ecu = std::jthread([this](std::stop_token stop) {
            for (std::uint64_t tick = 0; !stop.stop_requested(); ++tick) {
                const std::string lines = testing::slcan_lines(slave->sample_event(0, tick * 1000));
                if (!lines.empty()) adapter->send(lines);
                std::this_thread::sleep_for(1ms);
            }
        });
        app.log_storage_settings.temp_directory = dir.path().string();
        app.measurement->set_device_discovery(
            [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); });
        app.hardware_channels = {testing::slcan_input(*adapter, 1)};
        app.xcp.workspace.sessions = {testing::speed_session_on_bus_1()};
    }
    void TearDown() override {
        if (app.measurement->is_measuring()) stop_measurement(app);
        stop_all_xcp_sessions(app.xcp);
        app.measurement->hardware().release();
        ecu.request_stop();
    }

    void connect() { request(XcpRequest{XcpRequest::Connect{}}); }
    // A request as the tab raises it: the light's Connect or Disconnect, a tune's Enter.
    void request(XcpRequest sent) {
        app.calibration.pending_action = CalibrationAction{CalibrationAction::SendRequest{"xcp_1", std::move(sent)}};
        apply_calibration_action(app);
    }
    void queue_tunes(int count) {
        for (int i = 0; i < count; ++i) request(XcpRequest{XcpRequest::WriteValue{"1000:speed", std::to_string(100 + i), false}});
    }
    // The window's calibration steps alone until `done`: the live road offers nothing meanwhile, as in a window
    // that takes the sessions' events before the frames of the same instant have passed its road.
    bool steps_until(const std::function<bool()>& done, std::chrono::seconds patience = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            calibration_step(app, window);
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // The window's turns until `done`, for at most `patience`.
    bool turns_until(const std::function<bool()>& done, std::chrono::seconds patience = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            run_live_intake(app, window);
            calibration_step(app, window);
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    XcpConnectionState connection() { return session_view(app.xcp, "xcp_1").connection; }
    std::string said() {
        std::string text;
        for (const ConsoleEntry& line : app.console_lines) text += "\n  " + line.text;
        return text;
    }
    std::uint64_t dto_frames_logged() {
        const FrameList& frames = app.measurement->store().frame_list;
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const CanFrame frame = frames[i];
            if (frame.id == 0x7E8 && !frame.data().empty() && frame.data()[0] < 0xFC) ++count;
        }
        return count;
    }

    // The console lines that begin with `start`.
    std::size_t lines_starting(std::string_view start) {
        return static_cast<std::size_t>(std::ranges::count_if(app.console_lines, [&](const ConsoleEntry& line) { return line.text.starts_with(start); }));
    }
    // Whether the slave has received a command with this code since `from` commands.
    bool slave_received(std::uint8_t code, std::size_t from) {
        const auto commands = slave->received_commands();
        return std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(std::min(from, commands.size())), commands.end(),
                           [&](const std::vector<std::uint8_t>& c) { return c[0] == code; });
    }
    // The slave's side of an ending request: the codes of the commands it
    // received since `from`, checked to hold at most one command before the
    // first STOP or DISCONNECT and nothing but those after it, SYNCHs aside.
    void expect_sent_ahead(std::size_t from) {
        const auto ending = [](const std::vector<std::uint8_t>& c) {
            return c[0] == xcp_command::kDisconnect || (c[0] == xcp_command::kStartStopSynch && c.size() > 1 && c[1] == 0x00);
        };
        // An ending the worker put on the bus without waiting for its answer
        // may still be crossing the serial adapter when the session has ended.
        (void)turns_until([&] {
            const auto sent = slave->received_commands();
            return std::any_of(sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent.size())), sent.end(), ending);
        });
        const auto commands = slave->received_commands();
        std::vector<std::uint8_t> codes;
        for (std::size_t i = from; i < commands.size(); ++i) codes.push_back(commands[i][0]);
        const auto synch = [](const std::vector<std::uint8_t>& c) { return c[0] == xcp_command::kSynch; };
        const auto first = commands.begin() + static_cast<std::ptrdiff_t>(from);
        const auto first_end = std::find_if(first, commands.end(), ending);
        const std::string seen = fmt::format("{:02X}", fmt::join(codes, " "));
        ASSERT_NE(first_end, commands.end()) << "neither STOP nor DISCONNECT reached the slave: " << seen;
        EXPECT_LE(first_end - first - std::count_if(first, first_end, synch), 1) << "commands before the end: " << seen;
        EXPECT_TRUE(std::all_of(first_end, commands.end(), [&](const auto& c) { return ending(c) || synch(c); }))
            << "a queued command reached the slave after the end: " << seen;
    }

    test::ScratchFolder dir;
    std::shared_ptr<testing::XcpSlave> slave;
    std::optional<FakeSlcanAdapter> adapter;
    std::jthread ecu;
    AnalyzerApp app;
    NullWindow window;
};

TEST_F(CalibrationWithFastEcu, TwentyMeasurementStopsLeaveTheSessionConnectedWithDaqStopped) {
    connect();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning; })) << said();
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        start_measurement(app);
        ASSERT_TRUE(app.measurement->is_measuring()) << said();
        ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning && dto_frames_logged() >= 10; }))
            << said();
        stop_measurement(app);
        // The stop's reply came at once, after the stop instant: the session took it and stays connected.
        ASSERT_EQ(connection(), XcpConnectionState::DaqReady) << said();
        EXPECT_FALSE(session_view(app.xcp, "xcp_1").problem.has_value()) << *session_view(app.xcp, "xcp_1").problem;
        EXPECT_TRUE(app.xcp.runtimes.contains("xcp_1"));
    }
}

// A session connected before the measurement talks on the bus from the
// recording's first instant: its interval in the recording starts at 0, with
// the bus and identifiers it runs with, and ends at the stop.
TEST_F(CalibrationWithFastEcu, ASessionConnectedBeforeTheMeasurementHasTrafficFromZero) {
    connect();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning; })) << said();
    start_measurement(app);
    ASSERT_TRUE(app.measurement->is_measuring()) << said();
    ASSERT_TRUE(turns_until([&] { return dto_frames_logged() >= 10; })) << said();
    stop_measurement(app);
    const auto& recording = app.measurement->finished_session();
    ASSERT_TRUE(recording.has_value());
    ASSERT_EQ(recording->manifest.xcp_traffic.size(), 1u);
    const XcpTrafficInterval& traffic = recording->manifest.xcp_traffic[0];
    EXPECT_EQ(traffic.session_id, "xcp_1");
    EXPECT_EQ(traffic.bus, 1);
    EXPECT_EQ(traffic.cro_id, 0x7E0u);
    EXPECT_EQ(traffic.dto_id, 0x7E8u);
    EXPECT_EQ(traffic.start_timestamp_us, 0u);
    ASSERT_TRUE(traffic.end_timestamp_us.has_value());
    EXPECT_GT(*traffic.end_timestamp_us, 0u);
}

TEST_F(CalibrationWithFastEcu, AMeasurementStartedWhileTheSessionConnectsMeasures) {
    connect();
    ASSERT_TRUE(app.xcp.runtimes.contains("xcp_1")) << said();
    // At once: the session's CONNECT and discovery replies come during the start's settling pause.
    start_measurement(app);
    ASSERT_TRUE(app.measurement->is_measuring()) << said();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning && dto_frames_logged() >= 10; })) << said();
    EXPECT_EQ(said().find("discovery failed"), std::string::npos) << said();
    EXPECT_EQ(app.xcp.workspace.sessions[0].daq_events.size(), 2u);
    stop_measurement(app);
    EXPECT_EQ(connection(), XcpConnectionState::DaqReady) << said();
}

TEST_F(CalibrationWithFastEcu, TheLightsDisconnectGoesAheadOfTwentyTunesQueuedForASilentSlave) {
    connect();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning; })) << said();
    slave->set_silent(true);
    const std::size_t from = slave->received_commands().size();
    queue_tunes(20);
    // The first tune waits on the bus for its reply when the light is clicked.
    ASSERT_TRUE(turns_until([&] { return slave_received(xcp_command::kSetMta, from); })) << said();
    request(XcpRequest{XcpRequest::Disconnect{}});
    ASSERT_TRUE(turns_until([&] { return !app.xcp.runtimes.contains("xcp_1"); }, 60s)) << said();
    expect_sent_ahead(from);
    // The tune under way is cut short, the others are not sent; only the SYNCH before the ending times out.
    EXPECT_EQ(lines_starting("[XCP][ECU1] Tune speed write failed: Not sent: the XCP session is disconnecting."), 19u) << said();
    EXPECT_EQ(lines_starting("[XCP][ECU1] Tune speed write failed: Cancelled: the XCP session is disconnecting."), 1u) << said();
    EXPECT_EQ(lines_starting("[XCP][ECU1] timeout after 2000 ms"), 1u) << said();
    EXPECT_EQ(said().find("Tune speed write failed: timeout"), std::string::npos) << said();
    EXPECT_NE(connection(), XcpConnectionState::DaqRunning);
}

TEST_F(CalibrationWithFastEcu, AMeasurementStopGoesAheadOfTunesQueuedForASilentSlaveOnceOneTimedOut) {
    connect();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning; })) << said();
    start_measurement(app);
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning && dto_frames_logged() >= 10; })) << said();
    slave->set_silent(true);
    const std::size_t from = slave->received_commands().size();
    queue_tunes(20);
    ASSERT_TRUE(turns_until([&] { return slave_received(xcp_command::kSetMta, from); })) << said();
    stop_measurement(app);
    ASSERT_TRUE(turns_until([&] { return !app.xcp.runtimes.contains("xcp_1") || connection() != XcpConnectionState::DaqRunning; }, 60s))
        << said();
    (void)turns_until([&] { return lines_starting("[XCP][ECU1] Tune speed write failed:") == 20; });
    expect_sent_ahead(from);
    // The tune on the bus timed out; the 19 behind it were not sent.
    EXPECT_EQ(lines_starting("[XCP][ECU1] Tune speed write failed: timeout after 2000 ms"), 1u) << said();
    EXPECT_EQ(lines_starting("[XCP][ECU1] Tune speed write failed: Not sent: "), 19u) << said();
}

TEST_F(CalibrationWithFastEcu, AMeasurementStopWaitsBehindTunesALiveSlaveAnswers) {
    connect();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning; })) << said();
    start_measurement(app);
    ASSERT_TRUE(turns_until([&] { return dto_frames_logged() >= 10; })) << said();
    const std::size_t from = slave->received_commands().size();
    queue_tunes(3);
    stop_measurement(app);
    ASSERT_EQ(connection(), XcpConnectionState::DaqReady) << said();
    // Every tune reached the slave before the STOP.
    const auto commands = slave->received_commands();
    std::vector<std::uint8_t> codes;
    for (std::size_t i = from; i < commands.size(); ++i) codes.push_back(commands[i][0]);
    const auto stop = std::ranges::find(codes, xcp_command::kStartStopSynch);
    ASSERT_NE(stop, codes.end());
    EXPECT_EQ(std::count(codes.begin(), stop, xcp_command::kDownload), 3) << fmt::format("{:02X}", fmt::join(codes, " "));
    EXPECT_EQ(slave->read_memory(0x1000, 2), (std::vector<std::uint8_t>{102, 0}));
}

// A script and an App Builder trigger on the session's response identifier,
// while tunes wait for their replies during a measurement (the first one's
// write announced pending twice, an overload event among them), then the
// session ends with the light's Disconnect and a new one fails on a refused
// CONNECT, their last replies still on their way to the window: both hear
// every DAQ frame and event the log records there and none of the sessions'
// replies or pending events. The log keeps the replies to the reported
// commands beside those commands and the pending events, and none of the
// hidden read-back's replies.
TEST_F(CalibrationWithFastEcu, ScriptsAndTheAppBuilderHearTheDaqFramesButNoCommandReplies) {
    ScriptItem listener;
    listener.name = "listener";
    listener.enabled = true;
    listener.running = true;
    listener.source_msg_sig =
        "on message bus 1 0x7E8 {\n"
        "    set_sysvar(\"heard\", get_sysvar(\"heard\") + 1);\n"
        "    if frame_byte(0) >= 0xFE {\n"
        "        set_sysvar(\"replies\", get_sysvar(\"replies\") + 1);\n"
        "    }\n"
        "    if frame_byte(0) == 0xFD {\n"
        "        if frame_byte(1) == 0x05 {\n"
        "            set_sysvar(\"replies\", get_sysvar(\"replies\") + 1);\n"
        "        }\n"
        "    }\n"
        "}";
    app.scripts.workspace.scripts = {listener};
    app.scripts.workspace.system_variables = {{"heard", 0.0}, {"replies", 0.0}};
    app.scripts.workspace.sources_dirty = true;
    constexpr std::uint64_t kCounter = 201;
    app.gui_app.is_preview = true;
    app.gui_app.blocks = {
        test::make_block(200, "heard", GuiOnFrameReceived{1, 0x7E8}),
        test::make_block(kCounter, "count",
                         GuiVariableBlock{"count", GuiVariableFormula{GuiVariableRef{kCounter}, {GuiFormulaStep{GuiFormulaOp::Add, 1.0}}, 1.0}})};
    app.gui_app.connections = {{200, kCounter, GuiBranch::Always}};
    app.gui_app.rebuild_frame_triggers();

    connect();
    ASSERT_TRUE(turns_until([&] { return connection() == XcpConnectionState::DaqRunning; })) << said();
    start_measurement(app);
    ASSERT_TRUE(app.measurement->is_measuring()) << said();
    script_step(app, window);
    ASSERT_TRUE(app.scripts.workspace.scripts[0].active);
    ASSERT_TRUE(turns_until([&] { return dto_frames_logged() >= 10; })) << said();
    const auto heard = [&] { return copy_system_variables(app.scripts.workspace).at("heard"); };
    const auto counted = [&] {
        const auto found = app.gui_app.variable_values.find(kCounter);
        return found == app.gui_app.variable_values.end() ? 0.0 : found->second;
    };
    const auto logged = [&](const std::function<bool(const CanFrame&)>& counts) {
        const FrameList& frames = app.measurement->store().frame_list;
        double count = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (counts(frames[i])) ++count;
        }
        return count;
    };
    const auto is_reply = [](const CanFrame& frame) { return frame.id == 0x7E8 && frame.is_rx && !frame.data().empty() && frame.data()[0] >= 0xFE; };
    const auto is_pending = [](const CanFrame& frame) {
        return frame.id == 0x7E8 && frame.is_rx && frame.data().size() >= 2 && frame.data()[0] == 0xFD && frame.data()[1] == 0x05;
    };
    const auto traffic = [&] {
        return logged([&](const CanFrame& frame) { return frame.id == 0x7E8 && frame.is_rx && !is_reply(frame) && !is_pending(frame); });
    };
    // Each tune's SET_MTA and DOWNLOAD are logged with their replies; the
    // read-back's SET_MTA and UPLOAD are neither, nor are their replies.
    const auto overloads = [&] {
        return logged([](const CanFrame& frame) { return frame.id == 0x7E8 && frame.data().size() >= 2 && frame.data()[0] == 0xFD && frame.data()[1] == 0x06; });
    };
    const std::size_t from = slave->received_commands().size();
    slave->announce_pending_next(xcp_command::kDownload, 2, 5ms);
    adapter->send(testing::slcan_lines({new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x06}, 1)}));
    queue_tunes(3);
    ASSERT_TRUE(turns_until([&] { return slave->read_memory(0x1000, 2) == std::vector<std::uint8_t>{102, 0}; })) << said();
    ASSERT_GE(slave->received_commands().size(), from + 3) << "the tunes' commands were answered during the measurement";
    // The light's Disconnect, the window taking the session's end before its
    // live road offered the STOP's and DISCONNECT's answers to the taps.
    request(XcpRequest{XcpRequest::Disconnect{}});
    ASSERT_TRUE(steps_until([&] { return !app.xcp.runtimes.contains("xcp_1"); })) << said();
    // A session whose CONNECT the ECU refuses fails on that answer, ended likewise before the road offered it.
    // Once the road let the session's last answers go (their ended road done with), a new session starts.
    ASSERT_TRUE(turns_until([&] { return logged(is_reply) >= 8 && logged(is_pending) == 2; })) << said();
    slave->refuse_next(xcp_command::kConnect, 0x25);
    connect();
    ASSERT_TRUE(steps_until([&] { return !app.xcp.runtimes.contains("xcp_1"); })) << said();
    EXPECT_EQ(connection(), XcpConnectionState::Failed) << said();
    // The DAQ stops; once the reorder buffer let every frame go, what the taps heard is all in the log.
    ecu.request_stop();
    ecu.join();
    const bool settled =
        turns_until([&] { return heard() == traffic() && counted() == traffic() && logged(is_reply) >= 9 && logged(is_pending) == 2 && overloads() == 1; }, 5s);
    EXPECT_TRUE(settled) << "script heard " << heard() << ", App Builder counted " << counted() << ", log holds " << traffic();
    EXPECT_EQ(copy_system_variables(app.scripts.workspace).at("replies"), 0.0);
    EXPECT_GE(traffic(), 10.0);
    EXPECT_EQ(overloads(), 1.0) << "the overload event is bus traffic";
    const double replies = logged(is_reply);
    // Three tunes' SET_MTA and DOWNLOAD, STOP, DISCONNECT and the refused CONNECT; and the two pending events.
    EXPECT_GE(replies, 9.0);
    EXPECT_EQ(logged(is_pending), 2.0) << "the pending events stay in the log";
    EXPECT_LE(replies, logged([](const CanFrame& frame) { return frame.id == 0x7E0 && !frame.is_rx; }))
        << "a logged reply answers no logged command";
    stop_measurement(app);
}

// A window without a display whose frame loop takes its repaints from a schedule.
using HeadlessScheduledWindow = WindowWithoutDisplay<ScheduledWindowPort>;

TEST_F(CalibrationWithFastEcu, SamplesWithinOneDisplayIntervalAskForOneFrameAtItsEnd) {
    connect();
    ASSERT_TRUE(turns_until([&] { return said().find("DAQ started") != std::string::npos; })) << said();
    ASSERT_FALSE(app.measurement->is_measuring());
    const std::pair<std::string, std::string> speed{"xcp_1", "1000:speed"};
    constexpr auto kInterval = std::chrono::milliseconds(50);
    HeadlessScheduledWindow paced(kInterval);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const auto began = std::chrono::steady_clock::now();
        paced.schedule.frame_began(began);
        // The window's turns within the frame, each taking the samples that came since the last.
        int sampled_turns = 0;
        const auto deadline = began + 5s;
        while (sampled_turns < 5 && std::chrono::steady_clock::now() < deadline) {
            const auto before = app.xcp.live_value_times[speed];
            run_live_intake(app, paced);
            calibration_step(app, paced);
            if (app.xcp.live_value_times[speed] != before) ++sampled_turns;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(sampled_turns, 5) << said();
        const auto next = paced.schedule.take_deadline();
        ASSERT_TRUE(next.has_value());
        EXPECT_GE(*next, began + kInterval) << "samples asked for a frame within the display interval";
        EXPECT_FALSE(paced.schedule.take_deadline().has_value());
    }
}

}  // namespace
}  // namespace narvo
