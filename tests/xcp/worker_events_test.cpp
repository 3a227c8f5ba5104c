/*
 * Checks how poll_xcp_sessions turns what an XCP worker reports into what the rest of the program
 * reads: session views, live values and their times, tune marks, the sample history and console
 * lines. XcpRoad joins an engine to a simulated slave. A test starts the session's runtime, sends
 * requests through its handle or calls the tap, then steps until the expected state shows. Replies
 * reach the worker and its events reach the engine only through those steps, so a result must be
 * waited for before it is checked. The value-age test is different: it sets the connection state
 * and sample times by hand.
 */
#include "xcp/worker_events.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/xcp_slave_bus.hpp"
#include "xcp/workspace.hpp"

namespace narvo {
namespace {

using testing::XcpSlave;
using testing::XcpSlaveBackend;

// The XCP sessions with one session whose worker talks to our slave;
// each step routes the received frames through the live tap and polls once.
struct XcpRoad : testing::XcpSlaveBus {
    // The engine must be declared before the tap, which is built from engine.runtimes; members are
    // built in declaration order and destroyed in reverse.
    XcpEngine engine;
    std::unique_ptr<LiveTap> tap = xcp_live_tap(engine.runtimes);
    SourceSampleHistory history;
    // The console lines pile up here across steps, since the sink itself is rebuilt in each one;
    // tests search them after the fact.
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    std::vector<XcpEvent::Traffic> traffic;

    // Sets up one session with one enabled variable but starts no runtime, so a test can still
    // change the session or the back end before the worker exists.
    XcpRoad() : XcpSlaveBus(testing::two_event_slave()) {
        engine.workspace.sessions.push_back(new_xcp_session(engine.workspace, {}));
        // Taken after the push_back, because growing the vector would leave an earlier reference
        // dangling.
        XcpSession& session = engine.workspace.sessions[0];
        session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
        XcpVariable speed;
        // The id is the address in hex, a colon and the name. Together with the session id "xcp_1"
        // it forms the key under which live values, sample times and tune marks are found.
        speed.id = "1000:speed";
        speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
        speed.enabled = true;
        speed.event = XcpEventRate::ms10();
        speed.role = XcpVariableRole::Parameter;
        session.variables = {speed};
    }
    // The destructor body runs before members and the base are destroyed, so the runtimes are
    // stopped while the tap and the slave's bus still exist.
    ~XcpRoad() { engine.runtimes.stop_all(); }

    // Frames go to the tap first and the poll follows, so events the worker has already raised
    // from earlier frames are applied to the engine here; the answer to a frame handed over now
    // may show only in a later step.
    void step(bool measuring) {
        while (auto frame = received.try_recv()) (void)tap->on_frame(*frame);
        const ConsoleSink console{lines, seen, 100};
        // The history pointer is what tells the poll whether a measurement runs: null keeps
        // samples out of the history while live values are still updated.
        auto polled = poll_xcp_sessions(engine, measuring ? &history : nullptr, console);
        traffic.insert(traffic.end(), polled.traffic.begin(), polled.traffic.end());
    }
    // Checks the condition after a step, never before the first one, so it sees polled state.
    // Returns false once 20 s have passed; the short sleep gives the worker's thread time to run
    // between polls.
    bool step_until(bool measuring, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            step(measuring);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    XcpConnectionState connection() { return session_view(engine, "xcp_1").connection; }
};

// Runs one session through connect, DAQ start, a sample outside a measurement, a sample inside
// one, a tune and DAQ stop.
TEST(XcpWorkerEvents, SamplesAreLiveValuesAlwaysAndHistoryOnlyWhileMeasuring) {
    XcpRoad road;
    ASSERT_TRUE(road.engine.runtimes.start(road.engine.workspace.sessions[0], road.locked).has_value());
    // A running session claims both its CAN ids on channel 1: the one it sends on and the one it
    // listens to.
    EXPECT_EQ(running_xcp_id_pairs(road.engine), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0x7E0}, {1, 0x7E8}}));
    ASSERT_TRUE(road.engine.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::Connected; }));
    EXPECT_TRUE(any_xcp_session_connected(road.engine));

    // The test sends no StartDaq request itself: the tap's on_start is what brings the connected
    // session to DaqRunning.
    road.tap->on_start(std::chrono::steady_clock::now());
    ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::DaqRunning; }));
    // The events discovered from the slave are stored in the workspace's session, not in its view.
    EXPECT_EQ(road.engine.workspace.sessions[0].daq_events.size(), 2u);
    // Live values are looked up by this pair of ids, the history by a DataSourceId made from the
    // same two.
    const std::pair<std::string, std::string> key{"xcp_1", "1000:speed"};
    const DataSourceId source = XcpVariableId{"xcp_1", "1000:speed"};
    // Outside a measurement: a live value, no point in the history.
    road.backend->pump(1, 1000);
    ASSERT_TRUE(road.step_until(false, [&] { return road.engine.live_values.contains(key); }));
    // The slave's bytes 34 12 are a little-endian U16, hence 0x1234, held as a 64-bit unsigned
    // value.
    EXPECT_EQ(road.engine.live_values.at(key), SampleValue(std::uint64_t{0x1234}));
    EXPECT_EQ(road.history.find(source), nullptr);
    // While measuring: both.
    road.backend->pump(1, 2000);
    ASSERT_TRUE(road.step_until(true, [&] { return road.history.find(source) != nullptr; }));
    // The first point carries 2000, the time given to the second pump, which shows that the sample
    // pumped at 1000 was not added afterwards.
    EXPECT_EQ((*road.history.find(source))[0].timestamp_us, 2000u);

    // A tune write's read-back becomes the live value.
    ASSERT_TRUE(road.engine.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "7", false}}).has_value());
    // Nothing is pumped after the write, so the 7 can come only from the read-back and not from a
    // DAQ sample.
    ASSERT_TRUE(road.step_until(false, [&] { return road.engine.live_values.at(key) == SampleValue(std::uint64_t{7}); }));
    EXPECT_FALSE(road.engine.tune_status.contains(key));
    road.tap->on_stop();
    // Waits on the slave's own flag, so the stop must really have reached it.
    ASSERT_TRUE(road.step_until(false, [&] { return !road.slave->daq_running(); }));
}

TEST(XcpWorkerEvents, AFailedWorkerSetsTheProblemAndWritesTheConsole) {
    XcpRoad road;
    // Console lines name the session by this name, while lookups keep using the id "xcp_1".
    road.engine.workspace.sessions[0].name = "Gearbox";
    road.backend->fail_transmit("bus off");
    ASSERT_TRUE(road.engine.runtimes.start(road.engine.workspace.sessions[0], road.locked).has_value());
    // The send succeeds although the bus refuses frames: it only hands the request to the worker,
    // and the failure arrives later as a state change.
    ASSERT_TRUE(road.engine.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::Failed; }));
    const auto& view = road.engine.session_views.at("xcp_1");
    ASSERT_TRUE(view.problem.has_value());
    EXPECT_NE(view.problem->find("XCP transmit failed: bus off"), std::string::npos) << *view.problem;
    EXPECT_FALSE(any_xcp_session_connected(road.engine));
    ASSERT_FALSE(road.lines.empty());
    EXPECT_TRUE(std::any_of(road.lines.begin(), road.lines.end(), [](const ConsoleEntry& line) {
        return line.level == ConsoleLevel::Error && line.text.starts_with("[XCP][Gearbox] ");
    }));
}

TEST(XcpWorkerEvents, AFailedTuneIsTheSessionsProblemAndStaysMarkedUntilOneSucceeds) {
    XcpRoad road;
    ASSERT_TRUE(road.engine.runtimes.start(road.engine.workspace.sessions[0], road.locked).has_value());
    XcpRuntimeHandle& handle = *road.engine.runtimes.find("xcp_1");
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::Connect{}}).has_value());
    // DAQ start is asked for without waiting for Connected; the wait for DaqRunning below covers
    // both steps.
    road.tap->on_start(std::chrono::steady_clock::now());
    ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::DaqRunning; }));
    const std::pair<std::string, std::string> key{"xcp_1", "1000:speed"};
    // Compares whole lines, so the prefix with the session name must match too.
    const auto said = [&](std::string_view text) {
        return std::any_of(road.lines.begin(), road.lines.end(), [&](const ConsoleEntry& line) { return line.text == text; });
    };

    // The slave acknowledges the DOWNLOAD and drops the bytes.
    road.slave->set_lying(true);
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "7", false}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return road.engine.tune_status.contains(key); }));
    // The tune of 7 goes out as the U16 bytes 07 00, while the memory still holds 34 12.
    const std::string error = "speed at 0x1000 read back 34 12, which disagrees with the 07 00 written.";
    EXPECT_EQ(road.engine.tune_status.at(key), (XcpTuneStatus{error, false}));
    // The tune mark holds the bare error; the session's problem puts the tune's name before it,
    // and the console line adds the session prefix to that.
    EXPECT_EQ(session_view(road.engine, "xcp_1").problem, "Tune speed write failed: " + error);
    EXPECT_TRUE(said("[XCP][ECU1] Tune speed write failed: " + error));
    EXPECT_FALSE(said("[XCP][ECU1] Tune speed written."));
    // No sample has been pumped yet, so this value comes from the failed tune's read-back.
    EXPECT_EQ(road.engine.live_values.at(key), SampleValue(std::uint64_t{0x1234})) << "the value the ECU holds";
    // DAQ samples keep coming: the failed tune stays marked.
    road.backend->pump(1, 3000);
    // A live value exists already, so the test waits for its sample time instead, which shows that
    // a DAQ sample came in.
    ASSERT_TRUE(road.step_until(false, [&] { return road.engine.live_value_times.contains(key); }));
    EXPECT_TRUE(road.engine.tune_status.contains(key));
    // Stale once older than the data time-out; fresh now.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", "1000:speed", now), XcpValueAge::Fresh);
    // The sample was taken at or before now, so one millisecond past the limit is enough to make
    // it stale whatever the exact sample time.
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", "1000:speed", now + kDaqSilenceReport + std::chrono::milliseconds(1)),
              XcpValueAge::Stale);
    ASSERT_TRUE(next_xcp_value_staling(road.engine, now).has_value());
    EXPECT_LE(*next_xcp_value_staling(road.engine, now), now + kDaqSilenceReport);

    // The next tune that the ECU takes clears the mark.
    road.slave->set_lying(false);
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "8", false}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return !road.engine.tune_status.contains(key); }));
    EXPECT_TRUE(said("[XCP][ECU1] Tune speed written."));

    // A closed session's values are stale.
    road.engine.runtimes.stop("xcp_1");
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", "1000:speed", std::chrono::steady_clock::now()), XcpValueAge::SessionClosed);
    // With no running session there is no moment left at which a value would turn stale.
    EXPECT_FALSE(next_xcp_value_staling(road.engine, std::chrono::steady_clock::now()).has_value());
}

// The silence warning is the session's problem while the silence lasts: it
// clears when DTOs come again, and comes back with the next silence; a tune
// failure reported during a silence is the problem then, and DTOs that come
// again leave it.
TEST(XcpWorkerEvents, TheSilenceWarningClearsWhenDataComesAgainButNeverAnErrorText) {
    XcpRoad road;
    ASSERT_TRUE(road.engine.runtimes.start(road.engine.workspace.sessions[0], road.locked).has_value());
    XcpRuntimeHandle& handle = *road.engine.runtimes.find("xcp_1");
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::Connect{}}).has_value());
    road.tap->on_start(std::chrono::steady_clock::now());
    ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::DaqRunning; }));
    // Returns a copy of the problem as it stands at each call, so the waits below see what the
    // latest step changed.
    const auto problem = [&] { return session_view(road.engine, "xcp_1").problem; };
    const std::optional<std::string> silence = "No DAQ data from the XCP slave for 2 s.";

    // Nothing has been pumped since DAQ started, so the silence begins by itself.
    ASSERT_TRUE(road.step_until(false, [&] { return problem() == silence; }));
    road.backend->pump(1, 1000);
    ASSERT_TRUE(road.step_until(false, [&] { return !problem().has_value(); })) << problem().value_or("");
    ASSERT_TRUE(road.step_until(false, [&] { return problem() == silence; })) << "the next silence is reported again";

    // The slave acknowledges the DOWNLOAD and drops the bytes: the failure is the problem now.
    road.slave->set_lying(true);
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "7", false}}).has_value());
    const std::pair<std::string, std::string> key{"xcp_1", "1000:speed"};
    ASSERT_TRUE(road.step_until(false, [&] { return road.engine.tune_status.contains(key); }));
    const std::string error = "Tune speed write failed: speed at 0x1000 read back 34 12, which disagrees with the 07 00 written.";
    ASSERT_EQ(problem(), error);
    // DTOs come again, and keep coming, before and while the next tune is written and read back.
    road.slave->set_lying(false);
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "8", false}}).has_value());
    // Sample times climb by 10 per step (2010, 2020 and so on), and pumping inside the condition
    // keeps DTOs coming through the whole tune.
    std::uint64_t at = 2000;
    ASSERT_TRUE(road.step_until(false, [&] {
        road.backend->pump(1, at += 10);
        return std::ranges::any_of(road.lines, [](const ConsoleEntry& line) { return line.text == "[XCP][ECU1] Tune speed written."; });
    }));
    // Neither fresh data nor the successful tune removes the error text, although the tune's
    // success does clear its mark in tune_status.
    EXPECT_EQ(problem(), error);
}

TEST(XcpWorkerEvents, AFailedTunesMarkClearsWhenTheSessionConnectsAgain) {
    XcpRoad road;
    const std::pair<std::string, std::string> key{"xcp_1", "1000:speed"};
    // Starts the runtime as well as connecting, because a Disconnect ends with the runtime gone
    // from the engine.
    const auto connect = [&] {
        ASSERT_TRUE(road.engine.runtimes.start(road.engine.workspace.sessions[0], road.locked).has_value());
        ASSERT_TRUE(road.engine.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}}).has_value());
        ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::Connected; }));
    };
    connect();
    road.slave->set_lying(true);
    ASSERT_TRUE(road.engine.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "7", false}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return road.engine.tune_status.contains(key); }));
    ASSERT_TRUE(road.engine.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Disconnect{}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return !road.engine.runtimes.contains("xcp_1"); }));
    EXPECT_EQ(road.connection(), XcpConnectionState::Disconnected);
    EXPECT_TRUE(road.engine.tune_status.contains(key)) << "the mark stands while the session is disconnected";
    connect();
    // No tune was sent in between, so connecting again is what cleared the mark.
    EXPECT_FALSE(road.engine.tune_status.contains(key)) << "the old failure no longer stands over live values";
}

// The limit is the longer of 2 s and three event cycles. For 10 ms, three cycles are 30 ms, so 2 s
// holds; for 700 ms it is 2.1 s; for 5 s it is 15 s. A sporadic event has no cycle, so its values
// do not age while DAQ runs.
TEST(XcpWorkerEvents, AValueIsStaleAfterThreeCyclesOfItsEventAndMarkedOnceDaqStops) {
    XcpRoad road;
    XcpSession& session = road.engine.workspace.sessions[0];
    // As GET_DAQ_EVENT_INFO gives them: 10 ms, 700 ms (7 x 100 ms), 5 s (5 x 1 s) and a sporadic event.
    session.daq_events = {{"10ms", 1, 0x04, 1, 10, 6, 0},
                          {"700ms", 3, 0x04, 1, 7, 8, 0},
                          {"5s", 4, 0x04, 1, 5, 9, 0},
                          {"OnChange", 5, 0x04, 1, 0, 0, 0}};
    // Adds an enabled variable on the given event and returns its id; all of them are added before
    // the runtime starts.
    const auto on = [&](const char* name, std::uint64_t address, XcpEventRate event) {
        XcpVariable v;
        v.id = calibration_symbol_id(address, name);
        v.symbol = XcpSymbol{v.id, name, address, XcpDataType::U16, 2, true, {}};
        v.enabled = true;
        v.event = event;
        session.variables.push_back(v);
        return v.id;
    };
    const std::string fast = "1000:speed";
    const std::string mid = on("mid", 0x1100, XcpEventRate::ecu_channel(3));
    const std::string slow = on("slow", 0x1200, XcpEventRate::ecu_channel(4));
    const std::string sporadic = on("sporadic", 0x1300, XcpEventRate::ecu_channel(5));
    // Channel 9 is not among the session's events, so no cycle is known and the plain 2 s limit
    // applies.
    const std::string unknown = on("unknown", 0x1400, XcpEventRate::ecu_channel(9));
    ASSERT_TRUE(road.engine.runtimes.start(session, road.locked).has_value());
    // Set by hand, with no Connect sent and no step run in this test, so no poll overwrites it.
    // The runtime must still be started, or each age would be SessionClosed.
    session_view(road.engine, "xcp_1").connection = XcpConnectionState::DaqRunning;
    using std::chrono::milliseconds;
    struct Case {
        std::string key;
        milliseconds since;  // the last sample
        XcpValueAge age;
    };
    const std::vector<Case> cases = {
        {fast, milliseconds(1900), XcpValueAge::Fresh},     {fast, milliseconds(2100), XcpValueAge::Stale},
        {mid, milliseconds(2050), XcpValueAge::Fresh},      {mid, milliseconds(2200), XcpValueAge::Stale},
        {slow, milliseconds(4900), XcpValueAge::Fresh},     {slow, milliseconds(14900), XcpValueAge::Fresh},
        {slow, milliseconds(15100), XcpValueAge::Stale},    {sporadic, milliseconds(60000), XcpValueAge::Fresh},
        {unknown, milliseconds(2100), XcpValueAge::Stale},
    };
    // One fixed time serves all the cases, so the ages are exact and do not depend on how fast the
    // test runs.
    const auto now = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        road.engine.live_value_times[{"xcp_1", c.key}] = now - c.since;
        EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", c.key, now), c.age) << c.key << " after " << c.since.count() << " ms";
    }
    // The next value to turn stale: the slow one, 15 s after its sample; the sporadic one never does.
    road.engine.live_value_times = {{{"xcp_1", slow}, now - milliseconds(4000)}, {{"xcp_1", sporadic}, now - milliseconds(60000)}};
    ASSERT_TRUE(next_xcp_value_staling(road.engine, now).has_value());
    // The slow value was sampled 4 s ago and has a limit of 15 s, which leaves 11 s.
    EXPECT_EQ(*next_xcp_value_staling(road.engine, now), now + milliseconds(11000));
    road.engine.live_value_times.erase({"xcp_1", slow});
    EXPECT_FALSE(next_xcp_value_staling(road.engine, now).has_value());

    // DAQ stopped with the session connected: every sampled value is the last before the stop, a read-back is not.
    session_view(road.engine, "xcp_1").connection = XcpConnectionState::DaqReady;
    road.engine.live_value_times[{"xcp_1", fast}] = now;
    // The sample is brand new, yet it counts as stopped: once DAQ no longer runs, the state
    // decides and not the age.
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", fast, now), XcpValueAge::DaqStopped);
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", sporadic, now), XcpValueAge::DaqStopped);
    // The map was replaced above without an entry for this one, and a value without a sample time
    // is treated as a read-back.
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", mid, now), XcpValueAge::Fresh);
    road.engine.runtimes.stop("xcp_1");
    EXPECT_EQ(xcp_value_age(road.engine, "xcp_1", fast, now), XcpValueAge::SessionClosed);
}

TEST(XcpWorkerEvents, TunesQueuedBehindAStopAreReportedNotSent) {
    XcpRoad road;
    ASSERT_TRUE(road.engine.runtimes.start(road.engine.workspace.sessions[0], road.locked).has_value());
    XcpRuntimeHandle& handle = *road.engine.runtimes.find("xcp_1");
    ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(road.step_until(false, [&] { return road.connection() == XcpConnectionState::Connected; }));
    // The slave goes silent only after connecting, so the first tune gets no answer and the others
    // wait behind it.
    road.slave->set_silent(true);
    for (const char* value : {"1", "2", "3"}) ASSERT_TRUE(handle.send(XcpRequest{XcpRequest::WriteValue{"1000:speed", value, false}}));
    road.engine.runtimes.stop("xcp_1");
    // One step is enough: the stop has already left its reports for the poll to collect.
    road.step(false);
    // A tune already under way is reported as cancelled and one still queued as not sent. How far
    // the worker got before the stop varies, so either text counts, but the three tunes must give
    // exactly three reports.
    const auto failed = std::count_if(road.lines.begin(), road.lines.end(), [](const ConsoleEntry& line) {
        return line.text == "[XCP][ECU1] Tune speed write failed: Not sent: the XCP session was stopped." ||
               line.text == "[XCP][ECU1] Tune speed write failed: Cancelled: the XCP session was stopped.";
    });
    EXPECT_EQ(failed, 3);
    EXPECT_TRUE(road.engine.tune_status.contains({"xcp_1", "1000:speed"}));
}

}  // namespace
}  // namespace narvo
