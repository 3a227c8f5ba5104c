// Tune writes against slaves that do not do what they acknowledge: a tune is
// reported written only when the read-back equals the bytes written.
#include <gtest/gtest.h>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"

namespace narvo {
namespace {

using testing::XcpRig;

XcpSession gain_session() {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "ECU1";
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
    XcpVariable gain;
    gain.id = "2000:gain";
    gain.symbol = XcpSymbol{gain.id, "gain", 0x2000, XcpDataType::U16, 2, true, {}};
    gain.role = XcpVariableRole::Parameter;
    s.variables = {gain};
    return s;
}

template <typename T>
std::vector<const T*> all_of(const std::vector<XcpEvent>& events) {
    std::vector<const T*> out;
    for (const auto& e : events) {
        if (const auto* found = std::get_if<T>(&e.body)) out.push_back(found);
    }
    return out;
}

bool tune_ended(const XcpEvent& e) {
    return std::holds_alternative<XcpEvent::TuneWritten>(e.body) || std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body) ||
           std::holds_alternative<XcpEvent::TuneReadBackFailed>(e.body);
}

TEST(XcpTune, WrittenOnlyWhenTheReadBackEqualsTheBytesWritten) {
    struct Case {
        const char* name;
        std::function<void(testing::XcpSlave&)> misbehave;
        std::optional<std::string> error;  // none: written
        std::optional<SampleValue> read_back;
        bool padded = false;  // replies padded to MAX_CTO, as many ECUs fill every frame
    };
    const std::vector<Case> cases = {
        {"an honest slave", [](testing::XcpSlave&) {}, std::nullopt, SampleValue(std::uint64_t{500})},
        {"a slave that acknowledges DOWNLOAD but drops the bytes", [](testing::XcpSlave& s) { s.set_lying(true); },
         "gain at 0x2000 read back 07 00, which disagrees with the F4 01 written.", SampleValue(std::uint64_t{7})},
        {"a slave that ignores DOWNLOAD", [](testing::XcpSlave& s) { s.drop_next(xcp_command::kDownload); },
         "The write was sent and its outcome is unknown: timeout after 2000 ms",
         std::nullopt},
        {"a slave that refuses DOWNLOAD", [](testing::XcpSlave& s) { s.refuse_next(xcp_command::kDownload, 0x23); },
         "XCP command rejected: ERR_WRITE_PROTECTED.", std::nullopt},
        // Each read takes the copy of its SET_MTA's answer (read as zeros) but
        // for a SYNCH between: the two reads would agree on a value not held.
        {"a gateway whose copies of the read-backs' SET_MTA answers come past the quiet, ahead of the UPLOADs' answers",
         [](testing::XcpSlave& s) { s.duplicate_next(xcp_command::kSetMta, false, 1, std::chrono::milliseconds(50), 2); }, std::nullopt,
         SampleValue(std::uint64_t{500}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config;
        config.events = {{"10ms", 10, 6}};
        config.regions = {{0x2000, {0x07, 0x00}, true}};
        config.pad_replies = c.padded;
        XcpRig rig(config, gain_session());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        c.misbehave(rig.slave());
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "500", false}});
        ASSERT_TRUE(rig.wait_for(tune_ended));
        const auto written = all_of<XcpEvent::TuneWritten>(rig.events());
        const auto failed = all_of<XcpEvent::TuneWriteFailed>(rig.events());
        const auto read = all_of<XcpEvent::TuneReadBack>(rig.events());
        if (c.error) {
            EXPECT_TRUE(written.empty()) << "reported written";
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0]->error, *c.error);
        } else {
            EXPECT_EQ(written.size(), 1u);
            EXPECT_TRUE(failed.empty());
        }
        // The live value is what the ECU holds.
        if (c.read_back) {
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0]->value, *c.read_back);
        } else {
            EXPECT_TRUE(read.empty());
        }
    }
}

// The read-back asks for as many bytes as one reply of MAX_CTO holds (its
// first byte is the PID), so an 8-byte value takes two UPLOADs on classic CAN
// and one on CAN FD, unless the slave's MAX_CTO is the smaller.
TEST(XcpTune, TheReadBackAsksForAsMuchAsOneReplyHolds) {
    struct Case {
        const char* name;
        XcpTransportMode mode;
        std::uint8_t slave_max_cto;
        std::vector<std::uint8_t> uploads;
    };
    const std::vector<Case> cases = {
        {"classic CAN, MAX_CTO 8", XcpTransportMode::Classic, 8, {7, 1}},
        {"CAN FD, MAX_CTO 64", XcpTransportMode::CanFd, 64, {8}},
        {"CAN FD, the slave's MAX_CTO 8", XcpTransportMode::CanFd, 8, {7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config;
        config.events = {{"10ms", 10, 6}};
        config.regions = {{0x3000, std::vector<std::uint8_t>(8, 0), true}};
        config.fd = c.mode == XcpTransportMode::CanFd;
        config.max_cto = c.slave_max_cto;
        XcpSession session = gain_session();
        const std::uint64_t capacity = c.mode == XcpTransportMode::CanFd ? 64 : 8;
        session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, c.mode, capacity, capacity, 2'000};
        XcpVariable total;
        total.id = "3000:total";
        total.symbol = XcpSymbol{total.id, "total", 0x3000, XcpDataType::U64, 8, true, {}};
        total.role = XcpVariableRole::Parameter;
        session.variables = {total};
        XcpRig rig(config, session);
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        const std::size_t before = rig.backend().transmitted().size();
        rig.send(XcpRequest{XcpRequest::WriteValue{"3000:total", "1234605616436508552", false}});
        ASSERT_TRUE(rig.wait_for(tune_ended));
        EXPECT_EQ(all_of<XcpEvent::TuneWritten>(rig.events()).size(), 1u);
        std::vector<std::uint8_t> uploads;
        const auto sent = rig.backend().transmitted();
        for (std::size_t i = before; i < sent.size(); ++i) {
            const auto data = sent[i].data();
            if (data.size() >= 2 && data[0] == xcp_command::kUpload) uploads.push_back(data[1]);
        }
        EXPECT_EQ(uploads, c.uploads);
    }
}

}  // namespace
}  // namespace narvo
