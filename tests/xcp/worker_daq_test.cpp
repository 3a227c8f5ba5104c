// DAQ set-up against slaves shaped as ECUs are: predefined lists before the
// dynamic ones (MIN_DAQ), a largest ODT entry smaller than a value, bit-wise
// ODT entries honoured, and a DAQ packet identification the master does not speak.
#include <gtest/gtest.h>

#include <map>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"
#include "xcp/daq.hpp"

namespace narvo {
namespace {

using testing::XcpRig;
using State = XcpConnectionState;

XcpVariable measured(std::string name, std::uint64_t address, XcpDataType type, std::uint64_t size) {
    XcpVariable v;
    v.id = calibration_symbol_id(address, name);
    v.symbol = XcpSymbol{v.id, std::move(name), address, type, size, true, {}};
    v.enabled = true;
    v.event = XcpEventRate::ms10();
    return v;
}

XcpSession measuring_session() {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "ECU1";
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 200};
    s.variables = {measured("rpm", 0x1000, XcpDataType::U16, 2), measured("odo", 0x1004, XcpDataType::U32, 4)};
    return s;
}

testing::XcpSlaveConfig daq_ecu() {
    testing::XcpSlaveConfig c;
    c.events = {{"5ms", 5, 6}, {"10ms", 10, 6}};
    // rpm 0x1234, odo 0x89ABCDEF: neither bit 0 alone nor any other cut gives these values.
    c.regions = {{0x1000, {0x34, 0x12, 0, 0, 0xEF, 0xCD, 0xAB, 0x89}, true}};
    return c;
}

TEST(XcpDaqSetUp, MeasuresOnSlavesShapedAsEcusAre) {
    struct Case {
        const char* name;
        std::uint8_t min_daq;
        std::uint8_t max_entry;
        std::uint16_t first_list;  // the number the master configures
    };
    const std::vector<Case> cases = {
        {"only dynamic lists", 0, 0xFF, 0},
        {"one predefined list (MIN_DAQ 1)", 1, 0xFF, 1},
        {"three predefined lists and entries of at most 2 bytes", 3, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = daq_ecu();
        config.min_daq = c.min_daq;
        config.max_odt_entry_size = c.max_entry;
        XcpRig rig(config, measuring_session());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for_state(State::DaqRunning)) << (testing::failures(rig.events()).empty() ? "" : testing::failures(rig.events()).back());
        // The lists the master configured carry the numbers after the predefined ones.
        for (const auto& frame : rig.backend().transmitted()) {
            if (frame.data()[0] != xcp_command::kAllocOdt && frame.data()[0] != xcp_command::kSetDaqListMode) continue;
            EXPECT_EQ(read_xcp_u16(frame.data(), 2, false), c.first_list);
        }
        ASSERT_EQ(rig.backend().pump(1, 500), 1u);
        std::map<std::string, SampleValue> seen;
        ASSERT_TRUE(rig.wait_for([&](const XcpEvent& e) {
            if (const auto* s = std::get_if<XcpEvent::Samples>(&e.body)) {
                for (const auto& sample : s->samples) seen[sample.variable_id()] = sample.value;
            }
            return seen.size() == 2;
        }));
        EXPECT_EQ(seen["1000:rpm"], SampleValue(std::uint64_t{0x1234}));
        EXPECT_EQ(seen["1004:odo"], SampleValue(std::uint64_t{0x89ABCDEF}));
        rig.send(XcpRequest{XcpRequest::StopDaq{}});
        ASSERT_TRUE(rig.wait_for_state(State::DaqReady));
    }
}

TEST(XcpDaqSetUp, ASlaveIdentifyingPacketsOtherwiseThanByAbsoluteOdtNumberIsRefused) {
    testing::XcpSlaveConfig config = daq_ecu();
    config.daq_key_byte = 0x40;  // relative ODT number, absolute DAQ list number as a byte
    XcpRig rig(config, measuring_session());
    rig.send(XcpRequest{XcpRequest::Connect{}});
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
    EXPECT_EQ(testing::failures(rig.events()).back(),
              "XCP slave identifies DAQ packets by a relative ODT number and a byte DAQ list number (DAQ_KEY_BYTE 0x40); only "
              "absolute ODT numbers are supported.");
    const auto sent = rig.backend().transmitted();
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const CanFrame& f) { return f.data()[0] == xcp_command::kAllocDaq; }))
        << "nothing is allocated on such a slave";
}

TEST(XcpDaqSetUp, AnEntryTooWideForTheBusFailsTheConfigurationAndTheListMarksItBeforehand) {
    XcpVariable wide = measured("g_f64", 0x1000, XcpDataType::F64, 8);
    EXPECT_EQ(daq_width_problem(wide, 8),
              "Cannot be measured: 8 bytes do not fit one DAQ entry on this bus (7 bytes after the PID with MAX_DTO 8).");
    EXPECT_FALSE(daq_width_problem(wide, 64).has_value());
    EXPECT_FALSE(daq_width_problem(measured("u32", 0x1000, XcpDataType::U32, 4), 8).has_value());
    // An array of 8-byte elements: one element is one entry.
    XcpVariable array = measured("wide_array", 0x1000, XcpDataType::U64, 32);
    EXPECT_TRUE(daq_width_problem(array, 8).has_value());
    // The specified failure stays when such a variable is chosen anyway.
    XcpSession session = measuring_session();
    session.variables.push_back(wide);
    XcpRig rig(daq_ecu(), session);
    rig.send(XcpRequest{XcpRequest::Connect{}});
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
    EXPECT_EQ(testing::failures(rig.events()).back(), "g_f64 (8 bytes) does not fit MAX_DTO 8.");
}

}  // namespace
}  // namespace narvo
