// DAQ set-up against slaves shaped as ECUs are: predefined lists before the
// dynamic ones (MIN_DAQ), a largest ODT entry smaller than a value, bit-wise
// ODT entries honoured, and a DAQ packet identification the master does not speak.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"
#include "xcp/daq.hpp"
#include "xcp/daq_event.hpp"

namespace narvo {
namespace {

using testing::XcpRig;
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
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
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
        std::uint8_t granularity = 1;
    };
    const std::vector<Case> cases = {
        {"only dynamic lists", 0, 0xFF, 0},
        {"one predefined list (MIN_DAQ 1)", 1, 0xFF, 1},
        {"three predefined lists and entries of at most 2 bytes", 3, 2, 3},
        {"entries of at most 3 bytes in multiples of 2", 0, 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = daq_ecu();
        config.min_daq = c.min_daq;
        config.max_odt_entry_size = c.max_entry;
        config.entry_granularity = c.granularity;
        XcpRig rig(config, measuring_session());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning)) << (testing::failures(rig.events()).empty() ? "" : testing::failures(rig.events()).back());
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
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqReady));
    }
}

// Another node sends 29-bit frames with the DTO identifier's number, ahead of
// every reply (reading as a positive one) or every 200 ms while DAQ runs
// (reading as DAQ data): none is taken as a reply or as data. The session
// connects and measures, and every sample equals what the slave measured.
TEST(XcpDaqSetUp, FramesOfTheDtoNumberInThe29BitFormatAreNeitherRepliesNorData) {
    for (const bool before_replies : {false, true}) {
        SCOPED_TRACE(before_replies ? "ahead of every reply" : "every 200 ms during DAQ");
        testing::XcpSlaveConfig config = daq_ecu();
        config.twin_before_replies = before_replies;
        config.twin_during_daq = !before_replies;
        XcpRig rig(config, measuring_session());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning)) << ::testing::PrintToString(testing::failures(rig.events()));
        // DAQ runs until the other node has sent five of its frames.
        std::uint64_t pumped = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((before_replies ? pumped < 20 : rig.backend().twins_sent() < 5) && std::chrono::steady_clock::now() < deadline) {
            pumped += rig.backend().pump(1, pumped);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(before_replies || rig.backend().twins_sent() >= 5);
        std::map<std::string, std::vector<SampleValue>> seen;
        const auto taken = [&](const XcpEvent& e) {
            if (const auto* s = std::get_if<XcpEvent::Samples>(&e.body)) {
                for (const auto& sample : s->samples) seen[sample.variable_id()].push_back(sample.value);
            }
        };
        for (const auto& e : rig.events()) taken(e);
        ASSERT_TRUE(seen["1000:rpm"].size() >= pumped || rig.wait_for([&](const XcpEvent& e) {
            taken(e);
            return seen["1000:rpm"].size() >= pumped && seen["1004:odo"].size() >= pumped;
        }));
        EXPECT_EQ(seen["1000:rpm"], std::vector<SampleValue>(pumped, SampleValue(std::uint64_t{0x1234})));
        EXPECT_EQ(seen["1004:odo"], std::vector<SampleValue>(pumped, SampleValue(std::uint64_t{0x89ABCDEF})));
        rig.send(XcpRequest{XcpRequest::StopDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqReady));
        EXPECT_TRUE(testing::failures(rig.events()).empty()) << testing::failures(rig.events()).front();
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

TEST(XcpDaqSetUp, ASlaveThatCannotBuildThePlanIsRefusedBeforeAnyListCommandWithTheCause) {
    struct Case {
        const char* name;
        bool static_daq;
        std::uint8_t granularity;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"static DAQ lists", true, 1,
         "XCP slave has static DAQ lists (DAQ_PROPERTIES 0x10, bit 0 clear): static DAQ lists are not supported."},
        {"entries in multiples of 2 bytes", false, 2,
         "XCP slave takes DAQ entries only in multiples of 2 bytes (GRANULARITY_ODT_ENTRY_SIZE_DAQ); cannot measure gear (1 byte)."},
        {"entries in multiples of 4 bytes", false, 4,
         "XCP slave takes DAQ entries only in multiples of 4 bytes (GRANULARITY_ODT_ENTRY_SIZE_DAQ); cannot measure rpm (2 bytes), "
         "gear (1 byte)."},
    };
    XcpSession session = measuring_session();
    session.variables.push_back(measured("gear", 0x1002, XcpDataType::U8, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = daq_ecu();
        config.static_daq = c.static_daq;
        config.entry_granularity = c.granularity;
        XcpRig rig(config, session);
        rig.send(XcpRequest{XcpRequest::Connect{}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
        EXPECT_EQ(testing::failures(rig.events()).back(), c.error);
        // The slave saw its lists asked about, and no command that builds or starts one.
        const std::set<std::uint8_t> building = {xcp_command::kFreeDaq,       xcp_command::kAllocDaq,       xcp_command::kAllocOdt,
                                                 xcp_command::kAllocOdtEntry, xcp_command::kSetDaqPtr,      xcp_command::kWriteDaq,
                                                 xcp_command::kSetDaqListMode, xcp_command::kStartStopDaqList, xcp_command::kStartStopSynch};
        for (const auto& command : rig.slave().received_commands()) {
            EXPECT_FALSE(building.contains(command[0])) << fmt::format("command {:02X} reached the slave", command[0]);
        }
    }
}

// The silence warning is a problem of the session while it lasts: DTOs that
// come again withdraw it, after their samples.
TEST(XcpDaqSilence, IsReportedAfterThreeCyclesOfTheEventAndNeverLessThanTwoSeconds) {
    struct Case {
        const char* name;
        testing::XcpSlaveEventChannel event;  // channel 1, which the session's variables use
        std::string status;
        bool resumes = false;  // DTOs come again after the warning
    };
    const std::vector<Case> cases = {
        {"a 1 s event", {"1s", 1, 9}, "No DAQ data from the XCP slave for 3 s."},
        {"a 500 ms event", {"500ms", 50, 7}, "No DAQ data from the XCP slave for 2 s."},
        {"a 500 ms event whose DTOs resume", {"500ms", 50, 7}, "No DAQ data from the XCP slave for 2 s.", true},
    };
    const auto cleared = [](const XcpEvent& e) { return std::holds_alternative<XcpEvent::ProblemCleared>(e.body); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::XcpSlaveConfig config = daq_ecu();
        config.events[1] = c.event;
        XcpRig rig(config, measuring_session());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
        ASSERT_EQ(rig.backend().pump(1, 500), 1u);
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) {
            const auto* status = std::get_if<XcpEvent::Status>(&e.body);
            return status && status->text.starts_with("No DAQ data");
        }, std::chrono::seconds(20)));
        const auto texts = testing::status_texts(rig.events());
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("No DAQ data"); }), 1);
        EXPECT_EQ(texts.back(), c.status);
        EXPECT_EQ(std::ranges::count_if(rig.events(), cleared), 0) << "withdrawn while the silence lasts";
        if (!c.resumes) continue;
        ASSERT_EQ(rig.backend().pump(1, 2'600'000), 1u);
        ASSERT_TRUE(rig.wait_for(cleared));
        // In order: the warning, the samples of the DTO that came again, the warning withdrawn by its own text.
        std::vector<std::string> order;
        for (const XcpEvent& e : rig.events()) {
            if (const auto* s = std::get_if<XcpEvent::Status>(&e.body); s && s->problem) order.push_back("warning: " + s->text);
            if (std::holds_alternative<XcpEvent::Samples>(e.body)) order.push_back("samples");
            if (const auto* withdrawn = std::get_if<XcpEvent::ProblemCleared>(&e.body)) order.push_back("cleared: " + withdrawn->text);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"samples", "warning: " + c.status, "samples", "cleared: " + c.status}));
        EXPECT_EQ(testing::status_texts(rig.events()).back(), c.status) << "no console line of its own";
    }
}

TEST(XcpDaqSilence, TheShortestSpanOfTheListsEventsCounts) {
    const std::vector<XcpDaqEventInfo> events = {
        {"10ms", 0, 0x04, 1, 10, 6, 0}, {"5s", 1, 0x04, 1, 5, 9, 0}, {"OnChange", 2, 0x04, 1, 0, 0, 0}, {"750ms", 3, 0x04, 1, 75, 7, 0}};
    const auto on = [](std::initializer_list<std::uint16_t> channels) {
        std::vector<XcpDaqList> lists;
        for (const std::uint16_t channel : channels) lists.push_back(XcpDaqList{{}, XcpEventRate::from_number(channel), channel});
        return lists;
    };
    using std::chrono::milliseconds;
    using Span = std::optional<std::chrono::nanoseconds>;
    EXPECT_EQ(daq_silence_after(on({1}), events), Span(milliseconds(15000)));
    EXPECT_EQ(daq_silence_after(on({3}), events), Span(milliseconds(2250)));
    EXPECT_EQ(daq_silence_after(on({1, 3}), events), Span(milliseconds(2250)));
    EXPECT_EQ(daq_silence_after(on({0, 1}), events), Span(milliseconds(2000)));
    EXPECT_EQ(daq_silence_after(on({2}), events), std::nullopt) << "a sporadic event's gaps are no silence";
    EXPECT_EQ(daq_silence_after(on({2, 1}), events), Span(milliseconds(15000))) << "a mix: the cyclic event's span";
    EXPECT_EQ(daq_silence_after(on({7}), events), Span(milliseconds(2000))) << "an event not discovered";
}

// Twenty seconds of an ECU whose only data comes on a sporadic event, every
// 7 s, on a clock the test moves in 100 ms steps: alone, the sporadic list is
// never warned silent; beside a 1 s list that sends nothing, the silence is
// warned after the 1 s event's three cycles and withdrawn by each DTO.
TEST(XcpDaqSilence, ASporadicEventAloneIsNeverSilentAndAMixWarnsOnItsCyclicSpan) {
    const std::vector<XcpDaqEventInfo> events = {{"OnChange", 0, 0x04, 1, 0, 0, 0}, {"1s", 1, 0x04, 1, 1, 9, 0}};
    struct Case {
        const char* name;
        std::vector<std::uint16_t> channels;
        std::vector<std::string> changes;  // "raised" or "withdrawn", at the second they happen
    };
    const std::vector<Case> cases = {
        {"the sporadic list alone", {0}, {}},
        {"beside a silent 1 s list", {0, 1},
         {"raised at 3 s", "withdrawn at 7 s", "raised at 10 s", "withdrawn at 14 s", "raised at 17 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XcpDaqList> lists;
        for (const std::uint16_t channel : c.channels) lists.push_back(XcpDaqList{{}, XcpEventRate::from_number(channel), channel});
        DaqSilenceWatch watch;
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        watch.start(daq_silence_after(lists, events), start);
        std::vector<std::string> changes;
        for (int step = 1; step <= 200; ++step) {
            const auto now = start + std::chrono::milliseconds(100 * step);
            if (step % 70 == 0) watch.data_came(now);
            if (const auto raised = watch.check(now)) {
                changes.push_back(fmt::format("{} at {} s", *raised ? "raised" : "withdrawn", step / 10));
            }
        }
        EXPECT_EQ(changes, c.changes);
        if (c.channels.size() > 1) {
            EXPECT_EQ(watch.warning(), "No DAQ data from the XCP slave for 3 s.");
        }
    }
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
