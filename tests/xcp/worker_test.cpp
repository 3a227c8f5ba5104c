// The XCP master's requests against our slave as ECUs answer: a stop with the
// slave gone and tunes queued behind it, and a command whose answer is not a
// reply (a wrong PID, a frame cut to nothing).
#include "xcp/worker.hpp"

#include <gtest/gtest.h>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
using testing::XcpRig;

XcpSession tuned_session(std::uint64_t timeout_ms) {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "ECU1";
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, timeout_ms};
    XcpVariable gain;
    gain.id = "2000:gain";
    gain.symbol = XcpSymbol{gain.id, "gain", 0x2000, XcpDataType::U32, 4, true, {}};
    gain.role = XcpVariableRole::Parameter;
    s.variables = {gain};
    return s;
}

testing::XcpSlaveConfig ecu() {
    testing::XcpSlaveConfig c;
    c.events = {{"10ms", 10, 6}};
    c.regions = {{0x2000, std::vector<std::uint8_t>(4, 0), true}};
    return c;
}

bool connected(XcpRig& rig) {
    rig.send(XcpRequest{XcpRequest::Connect{}});
    return rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); });
}

TEST(XcpWorkerStop, ADeadSlaveWithTwentyQueuedTunesStopsWithinOneTimeoutAndReportsThemNotSent) {
    // A time-out far longer than a busy machine takes to stop the worker.
    constexpr auto kTimeout = 5000ms;
    XcpRig rig(ecu(), tuned_session(kTimeout.count()));
    ASSERT_TRUE(connected(rig));
    rig.slave().set_silent(true);
    for (int i = 0; i < 20; ++i) rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", std::to_string(i), false}});
    // The first tune is on the bus, waiting for its reply.
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) {
        const auto* t = std::get_if<XcpEvent::Traffic>(&e.body);
        return t && t->frame.data()[0] == xcp_command::kSetMta;
    }));
    rig.shutdown();
    // Only the SYNCH before the DISCONNECT on the way out waits out its time-out: the stop cuts
    // the waiting tune's wait short and the queued ones are never sent.
    std::size_t not_sent = 0;
    std::vector<std::string> other_failures;
    for (const auto& event : rig.events()) {
        if (const auto* failed = std::get_if<XcpEvent::TuneWriteFailed>(&event.body)) {
            if (failed->error == "Not sent: the XCP session was stopped.") ++not_sent;
            else other_failures.push_back(failed->error);
        }
        EXPECT_FALSE(std::holds_alternative<XcpEvent::Failed>(event.body)) << "the stop is no failure of the session";
    }
    EXPECT_EQ(not_sent, 19u);
    EXPECT_EQ(other_failures, std::vector<std::string>{"Cancelled: the XCP session was stopped."});
    // Nothing queued behind the stop reached the bus: one SET_MTA, then the DISCONNECT.
    const auto sent = rig.backend().transmitted();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const CanFrame& f) { return f.data()[0] == xcp_command::kSetMta; }), 1);
    EXPECT_EQ(sent.back().data()[0], xcp_command::kDisconnect);
}

TEST(XcpWorkerReplies, ATimeoutNamesWhatArrivedInstead) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a wrong PID", {0xFC, 0x01, 0x02}, "timeout after 2000 ms; received instead: [FC 01 02]"},
        {"a reply cut to nothing", {}, "timeout after 2000 ms; received instead: [no data]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(ecu(), tuned_session(2'000));  // the slave answers: seconds, however busy the machine
        ASSERT_TRUE(connected(rig));
        // SET_MTA's reply is lost; in its place the slave sends the wrong frame.
        rig.slave().drop_next(xcp_command::kSetMta);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "1", false}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) {
            const auto* t = std::get_if<XcpEvent::Traffic>(&e.body);
            return t && t->frame.data()[0] == xcp_command::kSetMta;
        }));
        CanFrame wrong = new_can_frame(0x7E8, c.answer, 1);
        rig.backend().inject(wrong);
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body); }));
        const XcpEvent::TuneWriteFailed* failed = nullptr;
        for (const auto& e : rig.events()) {
            if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&e.body)) failed = f;
        }
        EXPECT_EQ(failed->error, c.error);
    }
}

}  // namespace
}  // namespace narvo
