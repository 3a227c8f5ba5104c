// The XCP sessions' workers against our XCP slave behind the SLCAN adapter
// emulator on a pseudo-terminal, through the real SLCAN back end opened as a
// configured hardware input.
#include "xcp/session_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "support/log_test_support.hpp"
#include "support/xcp_rig.hpp"
#include "support/xcp_slave_bus.hpp"
#include "xcp/traffic_log.hpp"
#include "xcp/worker_events.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

std::expected<std::vector<DiscoveredDevice>, std::string> no_devices(HardwareType) { return std::vector<DiscoveredDevice>{}; }

using testing::slcan_input;

XcpSession session_on(const std::string& id, const std::string& name, std::int32_t bus,
                      XcpTransportMode mode = XcpTransportMode::Classic) {
    XcpSession session;
    session.id = id;
    session.name = name;
    session.transport = XcpTransportConfig{bus, 0x7E0, 0x7E8, mode, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
    XcpVariable speed;
    speed.id = "1000:speed";
    speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.role = XcpVariableRole::Parameter;
    speed.enabled = true;
    speed.event = XcpEventRate::ms10();
    session.variables = {speed};
    return session;
}

TEST(XcpSessionWorkers, RefusalsNameTheBusAndOpenNothing) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    HardwareChannelConfig simulator;
    simulator.logical_bus = 1;
    HardwareChannelConfig disabled = slcan_input(adapter, 3);
    disabled.enabled = false;
    const std::vector<HardwareChannelConfig> inputs = {simulator, slcan_input(adapter, 1), slcan_input(adapter, 2), disabled};
    struct Case {
        XcpSession session;
        std::string error;
    };
    const std::vector<Case> cases = {
        {session_on("a", "A", 1), "XCP cannot connect on Bus 1 because it is mapped to Simulator hardware."},
        {session_on("b", "B", 2, XcpTransportMode::CanFd),
         "Bus 2 is configured for CAN 2.0 and cannot transmit XCP CAN-FD frames."},
        {session_on("c", "C", 3), "No enabled hardware input is mapped to Bus 3."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        XcpEngine engine;
        engine.workspace.sessions = {c.session};
        HardwareSession hardware;
        const auto started = start_xcp_transport(engine, c.session.id, inputs, hardware, no_devices);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_FALSE(hardware.is_open());
        EXPECT_TRUE(engine.runtimes.empty());
    }
    XcpEngine engine;
    HardwareSession hardware;
    EXPECT_EQ(start_xcp_transport(engine, "missing", inputs, hardware, no_devices).error(), "XCP session was not found.");
}

// One GUI frame of the window while no measurement runs: the captured frames
// offered to the sessions, then the workers' events.
struct IdleWindow {
    XcpEngine& engine;
    HardwareSession& hardware;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;

    XcpPollResult step() {
        if (Receiver<CanFrame>* output = hardware.capture_output()) {
            std::vector<CanFrame> frames;
            output->try_recv_all(frames);
            for (const auto& frame : frames) (void)engine.runtimes.dispatch_xcp_frames(frame);
        }
        const ConsoleSink console{lines, seen, 200};
        auto polled = poll_xcp_sessions(engine, nullptr, console);
        if (polled.last_worker_ended) hardware.release();
        return polled;
    }
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            step();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

TEST(XcpSessionWorkers, ConnectsOnOneBusMeasuresTunesAndReleasesTheHardware) {
    testing::XcpSlaveConfig config;
    config.events = {{"5ms", 5, 6}, {"ENG_10MS", 10, 6}};
    config.regions = {{0x1000, {0x34, 0x12}, true}};
    auto slave = std::make_shared<testing::XcpSlave>(config);
    FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
    FakeSlcanAdapter other;
    ASSERT_TRUE(adapter.ready() && other.ready());
    const std::vector<HardwareChannelConfig> inputs = {slcan_input(adapter, 1), slcan_input(other, 2)};

    XcpEngine engine;
    engine.workspace.sessions = {session_on("xcp_1", "ECU1", 1), session_on("xcp_2", "ECU2", 1), session_on("xcp_3", "ECU3", 2)};
    HardwareSession hardware;
    ASSERT_TRUE(start_xcp_transport(engine, "xcp_1", inputs, hardware, no_devices).has_value());
    // The hardware is open for bus 1 alone.
    ASSERT_EQ(hardware.inputs().size(), 1u);
    EXPECT_EQ(hardware.inputs()[0].bus, 1u);
    // Started again: no second worker, no error.
    EXPECT_TRUE(start_xcp_transport(engine, "xcp_1", inputs, hardware, no_devices).has_value());
    EXPECT_EQ(start_xcp_transport(engine, "xcp_2", inputs, hardware, no_devices).error(),
              "Bus 1 is already used by XCP session ECU1. Disconnect it or select another Bus.");
    // Another bus while the hardware is open for the first.
    EXPECT_EQ(start_xcp_transport(engine, "xcp_3", inputs, hardware, no_devices).error(),
              "Cannot start Calibration transport: No active hardware input is mapped to Bus 2.");

    IdleWindow window{engine, hardware, {}, 0};
    ASSERT_TRUE(connect_xcp_session(engine, "xcp_1", XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(window.until([&] { return session_view(engine, "xcp_1").connection == XcpConnectionState::DaqRunning; }));
    EXPECT_EQ(engine.workspace.sessions[0].daq_events.size(), 2u);
    const std::pair<std::string, std::string> key{"xcp_1", "1000:speed"};
    adapter.send(testing::slcan_lines(slave->sample_event(1, 0)));
    ASSERT_TRUE(window.until([&] { return engine.live_values.contains(key); }));
    EXPECT_EQ(engine.live_values.at(key), SampleValue(std::uint64_t{0x1234}));

    ASSERT_TRUE(connect_xcp_session(engine, "xcp_1", XcpRequest{XcpRequest::WriteValue{"1000:speed", "4660", false}}).has_value());
    ASSERT_TRUE(window.until([&] { return engine.live_values.at(key) == SampleValue(std::uint64_t{4660}); }));
    EXPECT_TRUE(window.until([&] {
        return std::any_of(window.lines.begin(), window.lines.end(),
                           [](const ConsoleEntry& line) { return line.text == "[XCP][ECU1] Tune speed written."; });
    }));

    // A measurement's stop: the DAQ stops within the settle time and the session stays connected.
    XcpDaqStop daq_stop = running_daq_sessions(engine);
    EXPECT_EQ(daq_stop.session_ids, std::vector<std::string>{"xcp_1"});
    EXPECT_EQ(daq_stop.settle, 4100ms);  // twice the session's time-out and 100 ms
    engine.runtimes.send_to_all(XcpRequest{XcpRequest::StopDaq{}});
    const ConsoleSink console{window.lines, window.seen, 200};
    settle_daq_stop(engine, daq_stop, [&] { window.step(); }, console);
    EXPECT_EQ(session_view(engine, "xcp_1").connection, XcpConnectionState::DaqReady);
    EXPECT_FALSE(slave->daq_running());
    EXPECT_TRUE(engine.runtimes.contains("xcp_1"));

    ASSERT_TRUE(connect_xcp_session(engine, "xcp_1", XcpRequest{XcpRequest::Disconnect{}}).has_value());
    ASSERT_TRUE(window.until([&] { return engine.runtimes.empty(); }));
    EXPECT_EQ(session_view(engine, "xcp_1").connection, XcpConnectionState::Disconnected);
    EXPECT_FALSE(hardware.is_open());
    EXPECT_EQ(connect_xcp_session(engine, "xcp_1", XcpRequest{XcpRequest::Connect{}}).error(),
              "XCP session transport is not active.");
}

// A measurement's stop cannot reach a session whose worker has ended, nor one
// without a worker: each is stopped at once with its own reason, not left to
// the settle time's "did not settle".
TEST(XcpSessionWorkers, StopEndsAtOnceTheSessionsItCannotReach) {
    testing::XcpSlaveConfig config;
    config.events = {{"ENG_10MS", 10, 6}};
    config.regions = {{0x1000, {0x34, 0x12}, true}};
    auto slave = std::make_shared<testing::XcpSlave>(config);
    FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
    ASSERT_TRUE(adapter.ready());
    const std::vector<HardwareChannelConfig> inputs = {slcan_input(adapter, 1)};
    XcpEngine engine;
    engine.workspace.sessions = {session_on("xcp_1", "ECU1", 1), session_on("xcp_2", "ECU2", 2)};
    HardwareSession hardware;
    ASSERT_TRUE(start_xcp_transport(engine, "xcp_1", inputs, hardware, no_devices).has_value());
    IdleWindow window{engine, hardware, {}, 0};
    ASSERT_TRUE(connect_xcp_session(engine, "xcp_1", XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(window.until([&] { return session_view(engine, "xcp_1").connection == XcpConnectionState::DaqRunning; }));
    // The worker of ECU1 has ended with its handle still held; ECU2 never had one.
    (void)engine.runtimes.find("xcp_1")->shutdown();
    session_view(engine, "xcp_2").connection = XcpConnectionState::DaqRunning;

    const XcpDaqStop daq_stop = running_daq_sessions(engine);
    ASSERT_EQ(daq_stop.session_ids.size(), 2u);
    const ConsoleSink console{window.lines, window.seen, 200};
    settle_daq_stop(engine, daq_stop, [] {}, console);
    struct Case {
        std::string id;
        std::string reason;
    };
    for (const Case& c : {Case{"xcp_1", "DAQ stop could not be queued. Reconnect the XCP session."},
                          Case{"xcp_2", "XCP transport is unavailable. Reconnect the XCP session."}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(session_view(engine, c.id).connection, XcpConnectionState::Failed);
        EXPECT_EQ(session_view(engine, c.id).problem, c.reason);
    }
    EXPECT_TRUE(engine.runtimes.empty());
    std::vector<std::string> texts;
    for (const ConsoleEntry& line : window.lines) {
        if (line.text.find("Reconnect") != std::string::npos) texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"[XCP][ECU1] DAQ stop could not be queued. Reconnect the XCP session.",
                                               "[XCP][ECU2] XCP transport is unavailable. Reconnect the XCP session."}));
}

// The intervals of XCP traffic in a recording's manifest: opened only for a
// running worker while measuring, with the bus and identifiers that worker
// started with, closed at the time given; a writer that is gone is reported.
TEST(XcpSessionWorkers, TrafficIntervalsReachTheRecordingOnlyWhileMeasuring) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    const std::vector<HardwareChannelConfig> inputs = {slcan_input(adapter, 1)};
    XcpEngine engine;
    engine.workspace.sessions = {session_on("xcp_1", "ECU1", 1), session_on("xcp_2", "ECU2", 2)};
    HardwareSession hardware;
    ASSERT_TRUE(start_xcp_transport(engine, "xcp_1", inputs, hardware, no_devices).has_value());
    // The stored transport changes after the start: the interval keeps what the worker runs with.
    engine.workspace.sessions[0].transport.cro_id = 0x600;

    const testing::TempDir folder;
    auto writer = LogSessionWriter::start(folder / "x.nrvlog", {}, 0);
    ASSERT_TRUE(writer) << writer.error();
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    XcpTrafficLog log{&*writer, false, std::nullopt, 0, ConsoleSink{lines, seen, 200}};
    open_xcp_traffic_interval(engine, log, "xcp_1", 5);  // not measuring
    log.measuring = true;
    open_xcp_traffic_interval(engine, log, "xcp_2", 6);  // no worker
    open_xcp_traffic_interval(engine, log, "xcp_1", 7);
    write_xcp_traffic_close(log, "xcp_1", 900);
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->xcp_traffic, (std::vector<XcpTrafficInterval>{{"xcp_1", 1, 0x7E0, 0x7E8, 7, 900}}));
    EXPECT_TRUE(lines.empty());

    open_xcp_traffic_interval(engine, log, "xcp_1", 1000);
    write_xcp_traffic_close(log, "xcp_1", 1100);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, ConsoleLevel::Warning);
    EXPECT_TRUE(lines[0].text.starts_with("Failed to record XCP traffic metadata: ")) << lines[0].text;
    EXPECT_EQ(lines[1].level, ConsoleLevel::Warning);
    EXPECT_TRUE(lines[1].text.starts_with("Failed to close XCP traffic metadata: ")) << lines[1].text;
    engine.runtimes.stop_all();
}

// The frames of a session's bus and DTO identifier reach its worker from the
// capture thread as they are captured: with the window not stepping (nothing
// takes the capture output), DAQ samples arrive, each once and in the order
// sent; frames of another identifier, of the DTO identifier's number in the
// 29-bit format, and of the DTO identifier on another bus, give no sample;
// and the capture output still holds every frame for the
// window, which takes none of them from the worker a second time.
TEST(XcpSessionWorkers, DaqSamplesReachTheWorkerAsCapturedWithTheWindowNotStepping) {
    auto slave = std::make_shared<testing::XcpSlave>(testing::two_event_slave());
    FakeSlcanAdapter adapter(testing::slave_behind_slcan(slave));
    FakeSlcanAdapter other;
    ASSERT_TRUE(adapter.ready() && other.ready());
    const std::vector<HardwareChannelConfig> inputs = {slcan_input(adapter, 1), slcan_input(other, 2)};
    XcpEngine engine;
    engine.workspace.sessions = {session_on("xcp_1", "ECU1", 1)};
    HardwareSession hardware;
    std::vector<MeasurementMessage> messages;
    ASSERT_TRUE(hardware.start_hardware_inputs(inputs, std::nullopt, no_devices, {}, messages).has_value());
    ASSERT_TRUE(start_xcp_transport(engine, "xcp_1", inputs, hardware, no_devices).has_value());
    ASSERT_EQ(hardware.inputs().size(), 2u);

    // The worker's events only: the capture output stays untouched.
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 200};
    SourceSampleHistory history;
    const DataSourceId speed = XcpVariableId{"xcp_1", "1000:speed"};
    const auto values = [&] {
        std::vector<std::uint64_t> out;
        if (const auto* queue = history.find(speed)) {
            for (std::size_t i = 0; i < queue->size(); ++i) out.push_back(std::get<std::uint64_t>((*queue)[i].value));
        }
        return out;
    };
    const auto poll_until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            (void)poll_xcp_sessions(engine, &history, console);
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    ASSERT_TRUE(connect_xcp_session(engine, "xcp_1", XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(poll_until([&] { return session_view(engine, "xcp_1").connection == XcpConnectionState::DaqRunning; }));
    ASSERT_TRUE(slave->daq_running());

    const auto dto_frames = [&](std::uint16_t value) {
        slave->write_memory(0x1000, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
        return slave->sample_event(1, 0);
    };
    constexpr std::uint64_t kFrames = 120;
    std::uint64_t others_sent = 0;
    for (std::uint64_t i = 1; i <= kFrames; ++i) {
        adapter.send(testing::slcan_lines(dto_frames(static_cast<std::uint16_t>(i))));
        // The same DAQ bytes on the DTO identifier of another bus, on the DTO's
        // number in the 29-bit format, and on another identifier of the bus.
        std::vector<CanFrame> decoys = dto_frames(0xBEEF);
        other.send(testing::slcan_lines(decoys));
        for (CanFrame& frame : decoys) frame.is_extended = true;
        adapter.send(testing::slcan_lines(decoys));
        for (CanFrame& frame : decoys) frame = new_can_frame(0x100, frame.data(), 1);
        adapter.send(testing::slcan_lines(decoys));
        others_sent += 3 * decoys.size();
    }
    ASSERT_TRUE(poll_until([&] { return values().size() >= kFrames; })) << values().size();
    std::vector<std::uint64_t> expected(kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) expected[i] = i + 1;
    EXPECT_EQ(values(), expected);

    // The window's turn: every frame is still there, and none of the DAQ frames leaves the road.
    Receiver<CanFrame>* output = hardware.capture_output();
    ASSERT_NE(output, nullptr);
    std::vector<CanFrame> captured;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const auto daq_and_decoys = [&] {
        return static_cast<std::uint64_t>(std::ranges::count_if(captured, [](const CanFrame& f) {
            return !f.data().empty() && f.data()[0] < 0xFC;
        }));
    };
    while (daq_and_decoys() < kFrames + others_sent && std::chrono::steady_clock::now() < deadline) {
        output->try_recv_all(captured);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(daq_and_decoys(), kFrames + others_sent);
    std::vector<std::uint64_t> captured_values;
    for (const CanFrame& frame : captured) {
        if (frame.data().empty() || frame.data()[0] >= 0xFC) continue;
        EXPECT_FALSE(engine.runtimes.dispatch_xcp_frames(frame));
        if (frame.bus == 1 && frame.id == 0x7E8 && !frame.is_extended) captured_values.push_back(std::uint64_t{frame.data()[1]} | std::uint64_t{frame.data()[2]} << 8);
    }
    EXPECT_EQ(captured_values, expected);
    // One more sample after the window's turn: the samples before it are still each once.
    adapter.send(testing::slcan_lines(dto_frames(kFrames + 1)));
    ASSERT_TRUE(poll_until([&] { return values().size() > kFrames; })) << values().size();
    expected.push_back(kFrames + 1);
    EXPECT_EQ(values(), expected);
    engine.runtimes.stop_all();
}

}  // namespace
}  // namespace narvo
