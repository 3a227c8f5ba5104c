/*
 * Runs XCP sessions against a simulated slave the way the window does, with one object standing in
 * for its frame loop. Received frames pass the live tap, which either takes them away or leaves
 * them for the log; then the workers' events are polled, samples into the history and the rest
 * into a list. Sessions work in the background, so a test sends a request and steps the loop until
 * the outcome shows. The tests cover measurement start and stop, answers that arrive after their
 * session ended, and which states count as connected.
 */
#include "xcp/window_link.hpp"

#include <gtest/gtest.h>

#include "support/xcp_slave_bus.hpp"
#include "xcp/commands.hpp"

namespace narvo {
namespace {

using testing::XcpSlave;
using testing::XcpSlaveBackend;

// The variable is both measured, being enabled on the 10 ms event, and writable, being a
// Parameter, so one session serves the DAQ and the tuning steps. Tests change the identifiers or
// the time-out on their copy before starting it.
XcpSession bench_session() {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "ECU1";
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
    XcpVariable speed;
    speed.id = "1000:speed";
    speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.enabled = true;
    speed.event = XcpEventRate::ms10();
    speed.role = XcpVariableRole::Parameter;
    s.variables = {speed};
    return s;
}

// The window's side in one place: live frames through the tap, events polled into the history.
struct LiveRoad : testing::XcpSlaveBus {
    // Declared before the tap, which is built from it: members are created in this order and
    // destroyed in reverse, so the tap goes first.
    XcpRuntimes runtimes;
    std::unique_ptr<LiveTap> tap = xcp_live_tap(runtimes);
    SourceSampleHistory history;
    // Never cleared by the road, so a test can search everything reported since the road was
    // built.
    std::vector<XcpEvent> others;
    XcpLatestValues latest;
    std::vector<CanFrame> logged;
    std::size_t taken = 0;

    explicit LiveRoad(const testing::XcpSlaveConfig& config = testing::two_event_slave()) : XcpSlaveBus(config) {}
    // Stops the workers while the history, the tap and the bus of the base class still exist;
    // those are destroyed only after this body.
    ~LiveRoad() { runtimes.stop_all(); }

    // One GUI frame: live frames through the taps, then the workers' events.
    void step() {
        // Takes what is queued and does not wait, so a step with no frames goes straight on to the
        // events.
        while (auto frame = received.try_recv()) {
            if (tap->on_frame(*frame) == TapVerdict::Take) ++taken;
            else logged.push_back(*frame);
        }
        runtimes.poll_xcp_runtimes(&history, latest, others);
    }
    // Steps at least once before asking done, then every 2 ms for up to 20 s. Nothing else moves
    // frames and events, so a test that merely slept would see no progress.
    bool step_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // True if the state was ever reported, even if the session has left it since. It cannot be
    // used to wait for a second visit to the same state.
    bool saw_state(XcpConnectionState state) const {
        return std::any_of(others.begin(), others.end(), [&](const XcpEvent& e) {
            const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body);
            return changed && changed->state == state;
        });
    }
};

TEST(XcpWindowLink, MeasurementTurnsDriveDaqAndSamplesReachTheHistory) {
    LiveRoad road;
    ASSERT_TRUE(road.runtimes.start(bench_session(), road.locked).has_value());
    XcpSession other = bench_session();
    other.id = "xcp_2";
    // One bus carries one running session. The refusal leaves the first session in place, and the
    // rest of the test goes on with it.
    EXPECT_EQ(road.runtimes.start(other, road.locked).error(), "Bus 1 is already used by another XCP session.");

    ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(road.step_until([&] { return road.saw_state(XcpConnectionState::Connected); }));
    // No StartDaq request is sent in this test: the start of the measurement alone has to bring
    // the connected session to DaqRunning.
    road.tap->on_start(std::chrono::steady_clock::now());
    ASSERT_TRUE(road.step_until([&] { return road.saw_state(XcpConnectionState::DaqRunning); }));
    // The second argument is the time that must come out as the sample's time stamp in the
    // history, 1000 and then 2000.
    road.backend->pump(1, 1000);
    road.backend->pump(1, 2000);
    const DataSourceId source = XcpVariableId{"xcp_1", "1000:speed"};
    ASSERT_TRUE(road.step_until([&] {
        const auto* queue = road.history.find(source);
        return queue != nullptr && queue->size() == 2;
    }));
    const auto* queue = road.history.find(source);
    EXPECT_EQ((*queue)[0], (StoredSample{SampleValue(std::uint64_t{0x1234}), 1000}));
    EXPECT_EQ((*queue)[1].timestamp_us, 2000u);

    // The read-back's two replies leave the road; the visible ones are logged.
    const std::size_t logged_before = road.logged.size();
    ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "7", false}}).has_value());
    ASSERT_TRUE(road.step_until([&] {
        return std::any_of(road.others.begin(), road.others.end(),
                           [](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneReadBack>(e.body); });
    }));
    // Counted since the road was built, so exactly two also proves that nothing was hidden during
    // the connect and the measurement.
    EXPECT_EQ(road.taken, 2u);
    EXPECT_EQ(road.logged.size() - logged_before, 2u);

    road.tap->on_stop();
    // Asks the slave itself rather than the session's events, which shows that the stop reached
    // the ECU.
    ASSERT_TRUE(road.step_until([&] { return !road.slave->daq_running(); }));
}

// A DISCONNECT answered after its time-out ends the session Failed; the
// ended session keeps the answer it still owes on its road: it stays in the
// log but reaches no later tap (the scripts, the App Builder).
TEST(XcpWindowLink, ADisconnectAnsweredLateStaysOffTheScriptsRoad) {
    LiveRoad road;
    XcpSession session = bench_session();
    // Well below the 1500 ms delay set further down, so the session gives up about a second before
    // the answer comes.
    session.transport.timeout_ms = 500;
    ASSERT_TRUE(road.runtimes.start(session, road.locked).has_value());
    ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}}).has_value());
    ASSERT_TRUE(road.step_until([&] { return road.saw_state(XcpConnectionState::Connected); }));
    road.slave->delay_next(xcp_command::kDisconnect, std::chrono::milliseconds(1500));
    ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Disconnect{}}).has_value());
    const auto failed = [&] {
        return std::any_of(road.others.begin(), road.others.end(),
                           [](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); });
    };
    ASSERT_TRUE(road.step_until(failed));
    road.runtimes.stop("xcp_1");
    // Read directly instead of through step(), which would log the frame and leave no verdict to
    // check.
    auto late = road.received.recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(late.has_value());
    // 0xFF is the positive response code; this makes sure the frame is the late answer and not
    // other traffic.
    ASSERT_EQ(late->data()[0], 0xFF);
    EXPECT_EQ(road.tap->on_frame(*late), TapVerdict::Record);
}

// The late answers of an ended session keep their hidden places: a DAQ stop
// the Disconnect gave up, whose answer comes after the SYNCH's and the
// DISCONNECT's and after the session ended; a late DISCONNECT answer while
// another session starts on another identifier of the same bus. Neither
// reaches a later tap.
TEST(XcpWindowLink, AnEndedSessionsLateAnswersStayOffTheScriptsRoad) {
    struct Case {
        const char* name;
        bool stop_answered_late;  // else the DISCONNECT's answer is late, and a second ECU's session starts
    };
    for (const Case c : {Case{"a DAQ stop answered after the SYNCH's answer and the end", true},
                         Case{"a DISCONNECT answered late, a second ECU's session started on the bus", false}}) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = testing::two_event_slave();
        config.synch_overtakes = true;
        LiveRoad road(config);
        XcpSession session = bench_session();
        session.transport.timeout_ms = 500;
        ASSERT_TRUE(road.runtimes.start(session, road.locked).has_value());
        ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}}).has_value());
        ASSERT_TRUE(road.step_until([&] { return road.saw_state(XcpConnectionState::Connected); }));
        if (c.stop_answered_late) {
            ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::StartDaq{}}).has_value());
            ASSERT_TRUE(road.step_until([&] { return road.saw_state(XcpConnectionState::DaqRunning); }));
            // The slave leaves this stop unanswered, so the test can inject the answer itself at a
            // moment it controls, after the session has ended.
            road.slave->drop_next(xcp_command::kStartStopSynch);
        } else {
            road.slave->delay_next(xcp_command::kDisconnect, std::chrono::milliseconds(1500));
        }
        ASSERT_TRUE(road.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Disconnect{}}).has_value());
        // Accepts either ending, as the cases differ in whether the DISCONNECT is answered in
        // time.
        const auto ended = [&] {
            return road.saw_state(XcpConnectionState::Disconnected) ||
                   std::any_of(road.others.begin(), road.others.end(), [](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); });
        };
        ASSERT_TRUE(road.step_until(ended));
        // Also frees bus 1: the second session below would be refused while the first still held
        // it.
        road.runtimes.stop("xcp_1");
        if (!c.stop_answered_late) {
            XcpSession second = bench_session();
            second.id = "xcp_2";
            // With 0x7E1 and 0x7E9 the second session does not own the late answer on 0x7E8, so
            // only what was kept of the ended session can still claim it.
            second.transport.cro_id = 0x7E1;
            second.transport.dto_id = 0x7E9;
            ASSERT_TRUE(road.runtimes.start(second, road.locked).has_value());
        }
        // The stop's answer, once the session ended.
        if (c.stop_answered_late) road.backend->inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF}, 1));
        // Yields the injected answer in the first case and the slave's own delayed one in the
        // second; both must get the same verdict.
        auto late = road.received.recv_timeout(std::chrono::seconds(20));
        ASSERT_TRUE(late.has_value());
        ASSERT_EQ(late->data()[0], 0xFF);
        EXPECT_EQ(road.tap->on_frame(*late), TapVerdict::Record);
    }
}

TEST(XcpWindowLink, ConnectedMeansConnectedOrFurther) {
    const std::vector<std::pair<XcpConnectionState, bool>> cases = {
        {XcpConnectionState::Disconnected, false}, {XcpConnectionState::Connecting, false},
        {XcpConnectionState::Failed, false},       {XcpConnectionState::Connected, true},
        {XcpConnectionState::ConfiguringDaq, true}, {XcpConnectionState::DaqReady, true},
        {XcpConnectionState::DaqRunning, true},
    };
    for (const auto& [connection, connected] : cases) {
        // A new engine for each state, so a connected session from an earlier row cannot make a
        // later one pass.
        XcpEngine engine;
        session_view(engine, "xcp_1").connection = connection;
        EXPECT_EQ(any_xcp_session_connected(engine), connected) << xcp_connection_state_name(connection);
    }
}

}  // namespace
}  // namespace narvo
