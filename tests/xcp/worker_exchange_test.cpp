// One command outstanding at a time, each reply taken only by its own
// command, against our slave answering as ECUs do: late past the time-out,
// slowly but within it, refusing, ignoring STOP, or no longer connected.
// A Disconnect or DAQ stop that meets a reply still owed ends as the user
// asked, a tune whose write left is reported by its own reply, and a handle
// that timed out and disconnected connects again.
#include "xcp/worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/ranges.h>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
using testing::XcpRig;
using State = XcpConnectionState;

constexpr std::uint8_t kErrAccessLocked = 0x25;

// "speed" measured on the 10 ms event, "gain" tuned.

testing::XcpSlaveConfig measuring_ecu() {
    testing::XcpSlaveConfig c;
    c.events = {{"10ms", 10, 6}};
    c.regions = {{0x1000, {0x34, 0x12}, true}, {0x2000, std::vector<std::uint8_t>(4, 0), true}};
    return c;
}

// Connected, with the ECU's events discovered: the event names' UPLOADs are
// over, so what a test arranges for the next UPLOAD meets the tune's.
bool fully_connected(XcpRig& rig) {
    rig.send(XcpRequest{XcpRequest::Connect{}});
    return rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); });
}

bool daq_running(XcpRig& rig) {
    rig.send(XcpRequest{XcpRequest::Connect{}});
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    return rig.wait_for_state(State::DaqRunning);
}

// The request's end: the state it leads to, or a failure.
std::function<bool(const XcpEvent&)> ended_in(State state) {
    return [state](const XcpEvent& e) {
        const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body);
        return std::holds_alternative<XcpEvent::Failed>(e.body) || (changed && changed->state == state);
    };
}

bool tune_reported(const XcpEvent& e) {
    return std::holds_alternative<XcpEvent::TuneWritten>(e.body) || std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body) ||
           std::holds_alternative<XcpEvent::TuneReadBackFailed>(e.body);
}

std::optional<State> last_state(const std::vector<XcpEvent>& events) {
    std::optional<State> state;
    for (const auto& e : events) {
        if (const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body)) state = changed->state;
    }
    return state;
}

// What the worker said of the tune: "written", or the text of its failure.
std::vector<std::string> tune_reports(const std::vector<XcpEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (std::holds_alternative<XcpEvent::TuneWritten>(e.body)) out.emplace_back("written");
        if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&e.body)) out.push_back(f->error);
        if (const auto* f = std::get_if<XcpEvent::TuneReadBackFailed>(&e.body)) out.push_back("read-back: " + f->error);
    }
    return out;
}

// Every text the worker sent: status lines, failures and tune reports.
std::string said(const std::vector<XcpEvent>& events) {
    std::vector<std::string> texts = testing::status_texts(events);
    for (auto& text : testing::failures(events)) texts.push_back("Failed: " + text);
    for (auto& text : tune_reports(events)) texts.push_back("Tune: " + text);
    return fmt::format("{}", fmt::join(texts, "\n"));
}

bool slave_received(XcpRig& rig, std::uint8_t code) { return rig.slave().received_count(code) > 0; }

// Whether `holds` comes true within seconds, however busy the machine.
bool eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool wait_until_received(XcpRig& rig, std::uint8_t code) {
    return eventually([&] { return slave_received(rig, code); });
}

// Connected (its event discovery over), with the pending wait bounded to
// `bound`, a write of 7 to "gain" whose DOWNLOAD (or the tune's command
// `given_up`, the read-back's UPLOAD say) the ECU announces pending once and
// then holds its answer: the tune is reported given up once the bound and
// the time-out are past.
bool pending_write_given_up(XcpRig& rig, std::chrono::milliseconds bound, std::uint8_t given_up = xcp_command::kDownload) {
    rig.handle().bound_pending_wait(bound);
    rig.send(XcpRequest{XcpRequest::Connect{}});
    if (!rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); })) return false;
    const auto before = rig.slave().received_count(given_up);
    rig.slave().hold_next_until_released(given_up);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (rig.slave().received_count(given_up) == before) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x05}, 1));
    return rig.wait_for(tune_reported);
}

// A tune while DAQ runs, then the user's Disconnect, against a slave that
// answers the write late, or slowly (once the Disconnect waits behind it):
// the session ends Disconnected, the
// DISCONNECT reaches the slave, which never holds two commands unanswered,
// and the tune is reported by its own reply.
TEST(XcpOneCommandOutstanding, ADisconnectAfterALateOrSlowWriteReplyEndsDisconnected) {
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        std::function<void(testing::XcpSlave&, std::chrono::milliseconds)> answer;
        bool disconnect_while_awaited;  // else once the tune is reported
        std::string tune;
    };
    const std::vector<Case> cases = {
        {"a DOWNLOAD refused after the time-out", 2000ms,
         [](testing::XcpSlave& s, std::chrono::milliseconds) {
             s.refuse_next(xcp_command::kDownload, kErrAccessLocked);
             s.hold_next_until_another_command(xcp_command::kDownload);
         },
         false, "The write was sent and its outcome is unknown: timeout after 2000 ms"},
        {"the write refused once the Disconnect waits", 2000ms,
         [](testing::XcpSlave& s, std::chrono::milliseconds) {
             s.hold_next_until_released(xcp_command::kDownload);
             s.refuse_next(xcp_command::kDownload, kErrAccessLocked);
         },
         true, "XCP command rejected: ERR_ACCESS_LOCKED."},
        {"the write taken once the Disconnect waits", 2000ms,
         [](testing::XcpSlave& s, std::chrono::milliseconds) { s.hold_next_until_released(xcp_command::kDownload); }, true,
         "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(c.timeout));
        ASSERT_TRUE(daq_running(rig));
        c.answer(rig.slave(), c.timeout);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
        if (c.disconnect_while_awaited) {
            // The slave answers the write only once the Disconnect is queued behind it.
            ASSERT_TRUE(wait_until_received(rig, xcp_command::kDownload));
            rig.send(XcpRequest{XcpRequest::Disconnect{}});
            rig.backend().release_held();
        } else {
            ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
            rig.send(XcpRequest{XcpRequest::Disconnect{}});
        }
        ASSERT_TRUE(rig.wait_for(ended_in(State::Disconnected))) << said(rig.events());
        rig.take_events();
        EXPECT_EQ(last_state(rig.events()), State::Disconnected) << said(rig.events());
        EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
        EXPECT_TRUE(slave_received(rig, xcp_command::kDisconnect));
        EXPECT_EQ(rig.slave().most_outstanding(), 1u);
        EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>{c.tune});
        if (c.tune == "written") {
            EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{7, 0, 0, 0}));
        }
    }
}

TEST(XcpOneCommandOutstanding, ADaqStopAfterAWriteRefusedPastTheTimeoutLeavesTheSessionConnected) {
    XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(2000ms));
    ASSERT_TRUE(daq_running(rig));
    rig.slave().refuse_next(xcp_command::kDownload, kErrAccessLocked);
    rig.slave().hold_next_until_another_command(xcp_command::kDownload);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
    ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
    rig.send(XcpRequest{XcpRequest::StopDaq{}});
    ASSERT_TRUE(rig.wait_for(ended_in(State::DaqReady))) << said(rig.events());
    rig.take_events();
    EXPECT_EQ(last_state(rig.events()), State::DaqReady) << said(rig.events());
    EXPECT_EQ(said(rig.events()).find("rejected"), std::string::npos) << said(rig.events());
    EXPECT_FALSE(rig.slave().daq_running());
    EXPECT_EQ(rig.slave().most_outstanding(), 1u);
    // The SYNCH came between the timed-out write and the STOP.
    const auto commands = testing::traffic_commands(rig.events());
    const auto download = std::find(commands.begin(), commands.end(), xcp_command::kDownload);
    ASSERT_NE(download, commands.end());
    EXPECT_EQ(std::vector<std::uint8_t>(download, commands.end()),
              (std::vector<std::uint8_t>{xcp_command::kDownload, xcp_command::kSynch, xcp_command::kStartStopSynch}));
}

// CONNECT waits on no SYNCH, which a slave without a session ignores.
TEST(XcpOneCommandOutstanding, AHandleThatTimedOutConnectsAgain) {
    struct Case {
        const char* name;
        std::function<void(XcpRig&)> time_out;
    };
    const std::vector<Case> cases = {
        {"a tune timed out, then the session disconnected",
         [](XcpRig& rig) {
             rig.send(XcpRequest{XcpRequest::Connect{}});
             ASSERT_TRUE(rig.wait_for_state(State::Connected));
             rig.slave().drop_next(xcp_command::kSetMta);
             rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
             ASSERT_TRUE(rig.wait_for(tune_reported));
             rig.send(XcpRequest{XcpRequest::Disconnect{}});
             ASSERT_TRUE(rig.wait_for_state(State::Disconnected)) << said(rig.events());
         }},
        {"the ECU was off at the first CONNECT",
         [](XcpRig& rig) {
             rig.slave().set_silent(true);
             rig.send(XcpRequest{XcpRequest::Connect{}});
             ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
             rig.slave().set_silent(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(2000ms));
        c.time_out(rig);
        if (::testing::Test::HasFatalFailure()) return;
        const std::size_t failed_before = testing::failures(rig.events()).size();
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for(ended_in(State::Connected)));
        EXPECT_EQ(last_state(rig.events()), State::Connected) << said(rig.events());
        EXPECT_EQ(testing::failures(rig.events()).size(), failed_before) << said(rig.events());
    }
}

// An ECU that asks for more time (EV_CMD_PENDING) twice, each time before
// the time-out ends, and answers after twice the time-out: the write is
// waited for and a second tune follows it, each command on its own answer.
TEST(XcpPendingCommand, AnEcuThatAsksForMoreTimeIsWaitedForAndNoCommandTakesAnothersAnswer) {
    XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(2000ms));
    ASSERT_TRUE(daq_running(rig));
    rig.slave().announce_pending_next(xcp_command::kDownload, 2, 1200ms);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; }, 30'000ms))
        << said(rig.events());
    EXPECT_EQ(tune_reports(rig.events()), (std::vector<std::string>{"written", "written"}));
    EXPECT_EQ(rig.slave().pending_events_sent(), 2u);
    EXPECT_EQ(rig.slave().most_outstanding(), 1u);
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(last_state(rig.events()), State::DaqRunning);
    EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
}

// EV_CMD_PENDING events extend a command up to a bound in time from its
// send, whatever their number: twelve at once are all taken (with the bound
// of 30 s), and an event of another kind is no answer; past the bound they
// are no answer either, and are named when the write times out.
TEST(XcpPendingCommand, PendingEventsExtendACommandUpToABoundInTimeNotACount) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> bound;
        std::string tune;
    };
    const std::vector<Case> cases = {
        {"the bound of 30 s", std::nullopt,
         "The write was sent and its outcome is unknown: timeout after 2000 ms; received instead: [FD 01]"},
        {"a bound already passed", 0ms,
         "The write was sent and its outcome is unknown: timeout after 2000 ms; "
         "received instead: [FD 01], [FD 05], [FD 05] and 10 more frame(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(2000ms));
        if (c.bound) rig.handle().bound_pending_wait(*c.bound);
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for_state(State::Connected));
        rig.slave().drop_next(xcp_command::kDownload);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
        ASSERT_TRUE(wait_until_received(rig, xcp_command::kDownload));
        rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x01}, 1));
        for (int i = 0; i < 12; ++i) rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x05}, 1));
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>{c.tune});
    }
}

// A flash write that announces itself pending sixteen times, each well within
// the time-out, is waited for past ten of them and written; the tune after it
// takes its own answer.
TEST(XcpPendingCommand, ALongWriteAnnouncedPendingManyTimesIsWrittenAndTheNextTuneTakesItsOwnAnswer) {
    XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(1000ms));
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for_state(State::Connected));
    rig.slave().announce_pending_next(xcp_command::kDownload, 16, 250ms);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; }, 30'000ms))
        << said(rig.events());
    EXPECT_EQ(tune_reports(rig.events()), (std::vector<std::string>{"written", "written"}));
    EXPECT_EQ(rig.slave().pending_events_sent(), 16u);
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(rig.slave().most_outstanding(), 1u);
}

// A write past the pending bound is given up; its answer, let go afterwards,
// is passed over and counted, and the next tune is written on its own.
TEST(XcpPendingCommand, AnAnswerAfterItsCommandWasGivenUpIsCountedAndNeverTheNextOnes) {
    XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(500ms));
    ASSERT_TRUE(pending_write_given_up(rig, 0ms)) << said(rig.events());
    const std::uint64_t passed_over = rig.handle().replies_passed_over();
    rig.backend().release_held();
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; })) << said(rig.events());
    EXPECT_EQ(tune_reports(rig.events()),
              (std::vector<std::string>{"The write was sent and its outcome is unknown: timeout after 500 ms; received instead: [FD 05]",
                                        "written"}));
    EXPECT_EQ(rig.handle().replies_passed_over(), passed_over + 1);
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
}

// A Disconnect or a measurement stop cuts a wait the ECU announced pending at
// once: the tune's outcome is unknown, and the request ends as the user asked.
TEST(XcpPendingCommand, ADisconnectOrAStopCutsAPendedWaitAtOnce) {
    struct Case {
        const char* name;
        XcpRequest request;
        State end;
        std::string tune;
    };
    const std::vector<Case> cases = {
        {"Disconnect", XcpRequest{XcpRequest::Disconnect{}}, State::Disconnected,
         "The write was sent and its outcome is unknown: the XCP session is disconnecting."},
        {"StopDaq", XcpRequest{XcpRequest::StopDaq{}}, State::DaqReady,
         "The write was sent and its outcome is unknown: DAQ is stopping."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time-out is long: the test is about not waiting for it.
        XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(5000ms));
        ASSERT_TRUE(daq_running(rig));
        rig.slave().drop_next(xcp_command::kDownload);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
        ASSERT_TRUE(wait_until_received(rig, xcp_command::kDownload));
        const std::uint64_t routed = rig.routed();
        rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x05}, 1));
        ASSERT_TRUE(rig.wait_for_routed(routed + 1));
        rig.send(c.request);
        ASSERT_TRUE(rig.wait_for(ended_in(c.end))) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>{c.tune});
        EXPECT_EQ(last_state(rig.events()), c.end) << said(rig.events());
        EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
    }
}

// An ECU reset in a running session: the slave answers only CONNECT. The
// first tune times out; the SYNCH before the next goes unanswered too, and
// the session fails naming it; Connect then starts the session afresh.
TEST(XcpOneCommandOutstanding, AnEcuResetFailsTheSessionAtTheUnansweredSynchAndConnectsAgain) {
    XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(500ms));  // the ECU is gone: the test is about the time-out
    ASSERT_TRUE(daq_running(rig));
    rig.slave().reset();
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
    ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
    EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{}) << "one time-out alone keeps the session";
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "8", false}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }))
        << said(rig.events());
    EXPECT_EQ(testing::failures(rig.events()),
              std::vector<std::string>{"the ECU does not answer: SYNCH after 500 ms timed out"});
    EXPECT_EQ(tune_reports(rig.events()), (std::vector<std::string>{"timeout after 500 ms", "timeout after 500 ms"}));
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for_state(State::Connected)) << said(rig.events());
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWritten>(e.body); }))
        << said(rig.events());
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
}

// A minimal slave answers SYNCH with ERR_CMD_UNKNOWN: that ends the SYNCH as
// ERR_CMD_SYNCH does, and the next tune is written; a late reply of the
// timed-out command, coming before that answer, is nobody's answer.
TEST(XcpOneCommandOutstanding, ASynchTheSlaveDoesNotKnowEndsItAndALateReplyIsNobodysAnswer) {
    struct Case {
        const char* name;
        std::function<void(testing::XcpSlave&)> time_out;
        std::string first_tune;
    };
    const std::vector<Case> cases = {
        {"a SET_MTA never answered", [](testing::XcpSlave& s) { s.drop_next(xcp_command::kSetMta); }, "timeout after 2000 ms"},
        {"a DOWNLOAD refused after its time-out",
         [](testing::XcpSlave& s) {
             s.refuse_next(xcp_command::kDownload, kErrAccessLocked);
             s.hold_next_until_another_command(xcp_command::kDownload);
         },
         "The write was sent and its outcome is unknown: timeout after 2000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig minimal = measuring_ecu();
        minimal.knows_synch = false;
        XcpRig rig(minimal, testing::measured_and_tuned_session(2000ms));
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for_state(State::Connected));
        c.time_out(rig.slave());
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
        ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; })) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), (std::vector<std::string>{c.first_tune, "written"}));
        EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
        EXPECT_EQ(rig.slave().most_outstanding(), 1u);
        EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
        const auto commands = testing::traffic_commands(rig.events());
        EXPECT_EQ(std::count(commands.begin(), commands.end(), xcp_command::kSynch), 1);
    }
}

// A slave that knows SYNCH refuses a command ERR_CMD_UNKNOWN after its
// time-out: that late refusal comes ahead of the SYNCH's ERR_CMD_SYNCH, which
// the slave sends only once the test lets it go, and is no answer to the
// SYNCH, which waits for its own; the command after it takes its own answer,
// and the late refusal of the hidden read-back stays out of the capture.
TEST(XcpOneCommandOutstanding, ALateErrCmdUnknownIsNoAnswerToTheSynch) {
    struct Case {
        const char* name;
        std::uint8_t late;  // the command refused after its time-out
        XcpRequest next;
        std::vector<std::string> tunes;
        State end;
    };
    const XcpRequest tune{XcpRequest::WriteValue{"2000:gain", "9", false}};
    const std::vector<Case> cases = {
        {"SET_MTA, then a tune", xcp_command::kSetMta, tune, {"timeout after 1000 ms", "written"}, State::DaqRunning},
        {"DOWNLOAD, then a tune", xcp_command::kDownload, tune,
         {"The write was sent and its outcome is unknown: timeout after 1000 ms", "written"}, State::DaqRunning},
        {"the read-back's UPLOAD, then a tune", xcp_command::kUpload, tune, {"read-back: timeout after 1000 ms", "written"},
         State::DaqRunning},
        {"DOWNLOAD, then a measurement stop", xcp_command::kDownload, XcpRequest{XcpRequest::StopDaq{}},
         {"The write was sent and its outcome is unknown: timeout after 1000 ms"}, State::DaqReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(1000ms));
        ASSERT_TRUE(daq_running(rig));
        rig.slave().refuse_next(c.late, 0x20);
        rig.slave().hold_next_until_another_command(c.late);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        rig.slave().hold_next_until_released(xcp_command::kSynch);
        const std::uint64_t routed = rig.routed();
        rig.send(c.next);
        // The late refusal has passed the router: the SYNCH's answer goes after it.
        ASSERT_TRUE(rig.wait_for_routed(routed + 1));
        rig.backend().release_held();
        if (c.tunes.size() > 1) {
            ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; })) << said(rig.events());
        } else {
            ASSERT_TRUE(rig.wait_for(ended_in(c.end))) << said(rig.events());
        }
        rig.take_events();
        EXPECT_EQ(tune_reports(rig.events()), c.tunes);
        EXPECT_EQ(last_state(rig.events()), c.end) << said(rig.events());
        EXPECT_EQ(said(rig.events()).find("ERR_CMD_SYNCH"), std::string::npos) << said(rig.events());
        EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
        EXPECT_EQ(rig.slave().most_outstanding(), 1u);
        if (c.late == xcp_command::kUpload) {
            // The late refusal reaches the router before the next tune's answers, which the test waited for.
            const auto captured = rig.captured();
            EXPECT_TRUE(std::none_of(captured.begin(), captured.end(), [](const CanFrame& f) {
                return f.data().size() >= 2 && f.data()[0] == 0xFE && f.data()[1] == 0x20;
            })) << "the hidden UPLOAD's late refusal reached the capture";
        }
    }
}

// A positive reply too short for the command is another's: a stray FF ahead
// of the read-back's UPLOAD of four bytes is passed over and the tune is
// written. A reply longer than needed (padded to the frame) is still taken.
TEST(XcpOneCommandOutstanding, APositiveReplyTooShortForTheCommandIsNotItsAnswer) {
    struct Case {
        const char* name;
        bool padded;
        std::function<void(testing::XcpSlave&)> arrange;
    };
    const std::vector<Case> cases = {
        {"a stray FF ahead of the UPLOAD's answer", false,
         [](testing::XcpSlave& s) { s.stray_before_next(xcp_command::kUpload, {0xFF}); }},
        {"a positive reply of three bytes ahead of it", false,
         [](testing::XcpSlave& s) { s.stray_before_next(xcp_command::kUpload, {0xFF, 0x00, 0x00}); }},
        {"every reply padded to eight bytes", true, [](testing::XcpSlave&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = measuring_ecu();
        config.pad_replies = c.padded;
        XcpRig rig(config, testing::measured_and_tuned_session(2000ms));
        ASSERT_TRUE(fully_connected(rig));
        c.arrange(rig.slave());
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "0x01020304", true}});
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>{"written"});
        EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    }
}

// A stray positive reply of the read-back's length reaches the worker while
// its UPLOAD is awaited, through a road that brings frames late (the
// window's capture), whatever its capture time says: coming first, it is
// taken as the answer, and the UPLOAD's own is a second reply. It may come
// only once the next command left, ahead of that one's answer, which comes
// later still and would answer the command after it: a SYNCH goes first,
// every answer before its own is dropped and counted, and the value read
// once more decides: the tune is written.
TEST(XcpOneCommandOutstanding, AReadBackThatDisagreesIsReadOnceMoreAndASecondReplyIsCounted) {
    struct Case {
        const char* name;
        bool captured_before;
        bool answered_after_next_command;
    };
    const std::vector<Case> cases = {{"stamped before the UPLOAD left", true, false},
                                     {"stamped after it", false, false},
                                     {"its own answer after the next command left, each answer 20 ms late", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = measuring_ecu();
        config.pad_replies = true;
        XcpRig rig(config, testing::measured_and_tuned_session(2000ms), true);
        ASSERT_TRUE(fully_connected(rig));
        rig.slave().hold_next_until_released(xcp_command::kUpload);
        const auto uploads = [&] { return rig.slave().received_count(xcp_command::kUpload); };
        const auto before = uploads();  // the event names'
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "5000", false}});
        ASSERT_TRUE(eventually([&] { return uploads() > before; }));
        const std::size_t commands = rig.slave().received_commands().size();
        if (c.answered_after_next_command) rig.slave().set_reply_delay(20ms);
        CanFrame stray = new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}, 1);
        stray.timestamp_us = c.captured_before ? 1 : 0;  // 0: stamped as it goes on the bus
        const std::uint64_t routed = rig.routed();
        rig.backend().inject(stray);
        ASSERT_TRUE(rig.wait_for_routed(routed + 1));
        const std::uint64_t passed_over = rig.handle().replies_passed_over();
        if (c.answered_after_next_command) {
            ASSERT_TRUE(eventually([&] { return rig.slave().received_commands().size() > commands; }));
        }
        rig.backend().release_held();
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>{"written"});
        EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{0x88, 0x13, 0, 0}));
        EXPECT_EQ(uploads(), before + 2);
        EXPECT_GE(rig.handle().replies_passed_over(), passed_over + 1);
    }
}

// A CAN FD ECU that pads its replies to 64 bytes and answers at once, behind
// a serial adapter on a loaded bus: each reply shares its read with a frame
// behind it, so the back end's stamping puts the reply before the command
// left. The order of the frames decides, and every tune is written.
TEST(XcpOneCommandOutstanding, ARepliesOrderNotItsBackEndsTimeStampDecidesWhatItAnswers) {
    testing::XcpSlaveConfig config = measuring_ecu();
    config.fd = true;
    config.max_cto = 64;
    config.max_dto = 64;
    config.pad_replies = true;
    config.load_after_replies = true;
    XcpSession session = testing::measured_and_tuned_session(2000ms);
    session.transport.mode = XcpTransportMode::CanFd;
    XcpRig rig(config, session, true, true);
    ASSERT_TRUE(fully_connected(rig)) << said(rig.events());
    constexpr std::size_t kTunes = 10;
    for (std::size_t i = 1; i <= kTunes; ++i) {
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", std::to_string(100 + i), false}});
    }
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == kTunes; }, 60s)) << said(rig.events());
    EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>(kTunes, "written"));
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{100 + kTunes, 0, 0, 0}));
}

// A gateway's copy of an answer reaches the tap while the tune's next
// command waits for the back end, which another sender holds through a slow
// write: it came before that command left, so it is passed over and the
// command takes its own answer (a refused DOWNLOAD stays refused, a
// read-back reads once). The pause under the held back end only lets the
// worker reach it; the outcome does not hang on its length.
TEST(XcpOneCommandOutstanding, ACopyThatCameWhileTheBackEndWasHeldIsNotTheNextCommandsAnswer) {
    struct Case {
        const char* name;
        std::uint8_t copied;  // the command whose answer the gateway copies
        bool download_refused;
        std::string tune;
        std::vector<std::uint8_t> held;
    };
    const std::vector<Case> cases = {
        {"SET_MTA's answer copied ahead of a refused DOWNLOAD", xcp_command::kSetMta, true, "XCP command rejected: ERR_WRITE_PROTECTED.",
         {0, 0, 0, 0}},
        {"DOWNLOAD's answer copied ahead of the read-back", xcp_command::kDownload, false, "written", {0x88, 0x13, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = measuring_ecu();
        config.pad_replies = true;
        config.regions[1].writable = !c.download_refused;
        XcpRig rig(config, testing::measured_and_tuned_session(2000ms), true);
        ASSERT_TRUE(fully_connected(rig));
        const auto sent = [&](std::uint8_t code) { return rig.slave().received_count(code); };
        const auto copied_before = sent(c.copied);
        const auto uploads_before = sent(xcp_command::kUpload);
        rig.slave().hold_next_until_released(c.copied);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "5000", false}});
        ASSERT_TRUE(eventually([&] { return sent(c.copied) > copied_before; }));
        const std::uint64_t passed_over = rig.handle().replies_passed_over();
        {
            const auto other_sender = rig.hold_backend();
            const std::uint64_t routed = rig.routed();
            rig.backend().release_held();
            ASSERT_TRUE(rig.wait_for_routed(routed + 1));
            std::this_thread::sleep_for(50ms);
            rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}, 1));
            ASSERT_TRUE(rig.wait_for_routed(routed + 2));
        }
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>{c.tune});
        EXPECT_EQ(rig.slave().read_memory(0x2000, 4), c.held);
        EXPECT_EQ(sent(xcp_command::kUpload), uploads_before + (c.download_refused ? 0u : 1u));
        EXPECT_EQ(rig.handle().replies_passed_over(), passed_over + 1);
    }
}

// A write announced pending is given up; the ECU answers the SYNCH before
// the next tune at once, while the write goes on. Its answer is still owed:
// the next command waits for it (dropped and counted), then for a SYNCH
// answered with nothing owed, and the tune is written with its own answers;
// an answer that never comes fails the session, naming the pending bound,
// from a slave without SYNCH too (its ERR_CMD_UNKNOWN answers the SYNCH, not
// the command), and the user's Disconnect still ends the session. A second master's reply too short for the answer owed (a
// read-back's UPLOAD given up) is no answer of it.
TEST(XcpPendingCommand, AnAnswerOwedPastTheSynchHoldsTheNextCommandBackOrFailsTheSession) {
    struct Case {
        const char* name;
        std::uint8_t given_up;
        bool answered;
        std::chrono::milliseconds bound;
        bool knows_synch = true;
        bool stray = false;  // a short positive reply comes before the next tune
    };
    const std::vector<Case> cases = {
        {"the answer comes after the SYNCH's", xcp_command::kDownload, true, 20'000ms},
        {"it never comes", xcp_command::kDownload, false, 2'000ms},
        {"it never comes, from a slave without SYNCH", xcp_command::kDownload, false, 2'000ms, false},
        {"a read-back's answer comes after the SYNCH's, a second master's short reply before it", xcp_command::kUpload, true,
         20'000ms, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = measuring_ecu();
        config.synch_overtakes = true;
        config.knows_synch = c.knows_synch;
        XcpRig rig(config, testing::measured_and_tuned_session(500ms));
        ASSERT_TRUE(pending_write_given_up(rig, c.bound, c.given_up)) << said(rig.events());
        const std::uint64_t passed_over = rig.handle().replies_passed_over();
        if (c.stray) {
            const std::uint64_t routed = rig.routed();
            rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF, 0x00}, 1));
            ASSERT_TRUE(rig.wait_for_routed(routed + 1));
        }
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
        ASSERT_TRUE(wait_until_received(rig, xcp_command::kSynch));
        const std::string given_up = c.given_up == xcp_command::kDownload
                                         ? "The write was sent and its outcome is unknown: timeout after 500 ms"
                                         : "read-back: timeout after 500 ms";
        if (c.answered) {
            rig.backend().release_held();
            ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; })) << said(rig.events());
            EXPECT_EQ(tune_reports(rig.events()), (std::vector<std::string>{given_up, "written"}));
            EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
            EXPECT_EQ(rig.handle().replies_passed_over(), passed_over + 1 + (c.stray ? 1 : 0));
            EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }))
                << said(rig.events());
            const std::string lost = "the ECU does not answer: a command it announced pending had no answer 2000 ms after it was given up";
            EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{lost});
            EXPECT_EQ(tune_reports(rig.events()).back(), lost);
            EXPECT_EQ(rig.slave().received_count(xcp_command::kSetMta), 1u)
                << "a command went while the answer was owed";
        }
        EXPECT_EQ(rig.slave().most_outstanding(), 1u);
        if (c.answered) continue;
        // The answer comes at last, once the session failed; the user's Disconnect still reaches
        // the ECU, and ends the session (and its DAQ) as asked.
        rig.backend().release_held();
        ASSERT_TRUE(eventually([&] { return rig.handle().replies_passed_over() > passed_over; }));
        rig.send(XcpRequest{XcpRequest::Disconnect{}});
        // A request queued behind it is answered once the Disconnect is over.
        rig.send(XcpRequest{XcpRequest::WriteValue{"9999:after", "1", false}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body); }))
            << said(rig.events());
        EXPECT_EQ(last_state(rig.events()), State::Disconnected) << said(rig.events());
        EXPECT_EQ(testing::failures(rig.events()).size(), 1u) << said(rig.events());
        EXPECT_TRUE(slave_received(rig, xcp_command::kDisconnect));
    }
}

// A STOP the ECU misses, on either road (the user's Disconnect, or the
// measurement's stop): the DISCONNECT still goes on the bus. Answered, the
// session ends Disconnected and says the stop failed; unanswered, it fails,
// naming the time-out (the measurement's stop names the stop too).
TEST(XcpOneCommandOutstanding, AStopTheEcuMissedStillEndsInADisconnect) {
    struct Case {
        const char* name;
        XcpRequest request;
        std::function<void(testing::XcpSlave&)> misbehave;
        std::optional<State> end;  // none: failed
        std::vector<std::string> failures;
        bool stop_failure_said;
    };
    const auto ignores_stop = [](testing::XcpSlave& s) { s.drop_next(xcp_command::kStartStopSynch); };
    const auto gone_silent = [](testing::XcpSlave& s) { s.set_silent(true); };
    const std::vector<Case> cases = {
        {"Disconnect, a slave that ignores STOP", XcpRequest{XcpRequest::Disconnect{}}, ignores_stop, State::Disconnected, {},
         true},
        {"Disconnect, a slave gone silent", XcpRequest{XcpRequest::Disconnect{}}, gone_silent, std::nullopt,
         {"timeout after 2000 ms"}, false},
        {"StopDaq, a slave that ignores STOP", XcpRequest{XcpRequest::StopDaq{}}, ignores_stop, State::Disconnected, {}, true},
        {"StopDaq, a slave gone silent", XcpRequest{XcpRequest::StopDaq{}}, gone_silent, std::nullopt,
         {"DAQ stop: timeout after 2000 ms"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(2000ms));
        ASSERT_TRUE(daq_running(rig));
        c.misbehave(rig.slave());
        rig.send(c.request);
        ASSERT_TRUE(rig.wait_for(ended_in(State::Disconnected))) << said(rig.events());
        rig.take_events();
        const auto sent = rig.backend().transmitted();
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const CanFrame& f) { return f.data()[0] == xcp_command::kDisconnect; }))
            << said(rig.events());
        if (c.end) {
            EXPECT_EQ(last_state(rig.events()), *c.end) << said(rig.events());
            EXPECT_FALSE(rig.slave().daq_running());
        }
        EXPECT_EQ(testing::failures(rig.events()), c.failures);
        const auto texts = testing::status_texts(rig.events());
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "DAQ stop failed before the disconnect: timeout after 2000 ms"),
                  c.stop_failure_said ? 1 : 0)
            << said(rig.events());
    }
}

// A command given up at its plain time-out (no EV_CMD_PENDING) whose answer
// the ECU sends only after it answered the SYNCH (on a fast path, while the
// slow write or SET_MTA finishes): the answer is awaited past the SYNCH's for
// a time-out more, passed over and counted, and the next command goes only
// after it, so that no command takes another's answer.
TEST(XcpOneCommandOutstanding, AnAnswerAfterTheSynchsOfACommandTimedOutHoldsTheNextCommandBack) {
    struct Case {
        std::uint8_t timed_out;
        std::string first_report;
    };
    const std::vector<Case> cases = {
        {xcp_command::kDownload, "The write was sent and its outcome is unknown: timeout after 500 ms"},
        {xcp_command::kSetMta, "timeout after 500 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("the late answer is the 0x{:02X}'s", c.timed_out));
        testing::XcpSlaveConfig config = measuring_ecu();
        config.synch_overtakes = true;
        XcpRig rig(config, testing::measured_and_tuned_session(500ms));
        ASSERT_TRUE(fully_connected(rig)) << said(rig.events());
        rig.slave().hold_next_until_synch(c.timed_out, 20ms);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
        ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
        const std::uint64_t passed_over = rig.handle().replies_passed_over();
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "9", false}});
        ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return tune_reports(rig.events()).size() == 2; })) << said(rig.events());
        EXPECT_EQ(tune_reports(rig.events()), (std::vector<std::string>{c.first_report, "written"}));
        EXPECT_EQ(rig.slave().most_outstanding(), 1u) << "a command left while the ECU still worked on the one given up";
        EXPECT_EQ(rig.handle().replies_passed_over(), passed_over + 1);
        EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{9, 0, 0, 0}));
        EXPECT_EQ(testing::failures(rig.events()), std::vector<std::string>{});
    }
}

// An ECU that announces a write pending until the bound: the write is given
// up with the bound that was waited, not the time-out.
TEST(XcpPendingCommand, AWriteGivenUpAtThePendingBoundNamesTheBound) {
    XcpRig rig(measuring_ecu(), testing::measured_and_tuned_session(500ms));
    rig.handle().bound_pending_wait(1000ms);
    ASSERT_TRUE(fully_connected(rig)) << said(rig.events());
    rig.slave().announce_pending_next(xcp_command::kDownload, 40, 100ms);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "7", false}});
    ASSERT_TRUE(rig.wait_for(tune_reported)) << said(rig.events());
    // The events past the bound are no answer, and are named after it.
    ASSERT_EQ(tune_reports(rig.events()).size(), 1u);
    EXPECT_TRUE(tune_reports(rig.events()).front().starts_with("The write was sent and its outcome is unknown: timeout after 1 s pending"))
        << tune_reports(rig.events()).front();
}

// A gateway copies every answer, padded to the frame, 0 to 3 ms late, the
// SYNCH's and the read-back's too, each copy still on its way when its
// answer is taken and on the bus inside the quiet after it: every copy is
// passed over, and no copy is taken for a read-back's answer, so every tune
// is written.
TEST(XcpOneCommandOutstanding, ACopyOfEveryAnswerStillOnItsWayAnswersNoCommand) {
    testing::XcpSlaveConfig config = measuring_ecu();
    config.pad_replies = true;
    config.copy_every_answer = true;
    XcpRig rig(config, testing::measured_and_tuned_session(500ms));
    ASSERT_TRUE(fully_connected(rig)) << said(rig.events());
    constexpr int kTunes = 12;
    const std::uint64_t passed_over = rig.handle().replies_passed_over();
    for (int i = 0; i < kTunes; ++i) {
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", std::to_string(0x01010101 + i), false}});
    }
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) { return std::cmp_equal(tune_reports(rig.events()).size(), kTunes); }, 60'000ms))
        << said(rig.events());
    EXPECT_EQ(tune_reports(rig.events()), std::vector<std::string>(kTunes, "written"));
    // Each tune's four commands are answered and copied: the copies are passed over.
    EXPECT_GE(rig.handle().replies_passed_over() - passed_over, 4u * kTunes - 1);  // the last copy may be on its way yet
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{0x01 + kTunes - 1, 0x01, 0x01, 0x01}));
    EXPECT_EQ(rig.slave().most_outstanding(), 1u);
}

}  // namespace
}  // namespace narvo
