#include "xcp/runtime.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"
#include "xcp/elements.hpp"
#include "xcp/worker.hpp"

namespace narvo {
namespace {

using testing::XcpRig;
using testing::XcpSlaveConfig;
XcpVariable variable(std::string name, std::uint64_t address, XcpDataType type, std::uint64_t size, XcpEventRate event,
                     XcpVariableRole role = XcpVariableRole::Measurement, bool writable = true) {
    XcpVariable v;
    v.id = calibration_symbol_id(address, name);
    v.symbol = XcpSymbol{v.id, std::move(name), address, type, size, writable, {}};
    v.role = role;
    v.enabled = true;
    v.event = event;
    return v;
}

// The slave's time to answer each command: seconds, except where a test is about the time-out.
constexpr std::uint64_t kAnswerTimeoutMs = 2'000;

XcpSession session_for(std::uint64_t timeout_ms = kAnswerTimeoutMs, XcpTransportMode mode = XcpTransportMode::Classic) {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "ECU1";
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, mode, 8, 8, timeout_ms};
    s.variables = {variable("speed", 0x1000, XcpDataType::U16, 2, XcpEventRate::ms10()),
                   variable("temp", 0x1002, XcpDataType::I8, 1, XcpEventRate::ms10()),
                   variable("volt", 0x1004, XcpDataType::F32, 4, XcpEventRate::ecu_channel(2)),
                   variable("gain", 0x2000, XcpDataType::U32, 4, XcpEventRate::ms10(), XcpVariableRole::Parameter),
                   variable("locked", 0x3000, XcpDataType::U64, 8, XcpEventRate::ms10(), XcpVariableRole::Parameter)};
    s.variables[3].enabled = false;
    s.variables[4].enabled = false;
    return s;
}

XcpSlaveConfig slave_config(bool big_endian = false) {
    XcpSlaveConfig c;
    c.big_endian = big_endian;
    c.events = {{"Fast", 5, 6}, {std::string("ENG_10MS\0\0", 10), 10, 6}, {"", 1, 8}, {"no daq", 1, 9, 0x00, 1}};
    c.regions = {{0x1000, std::vector<std::uint8_t>(16, 0), true},
                 {0x2000, std::vector<std::uint8_t>(8, 0), true},
                 {0x3000, std::vector<std::uint8_t>(6, 0), true},
                 {0x3006, std::vector<std::uint8_t>(2, 0), false}};
    return c;
}

std::vector<std::uint8_t> in_order(std::uint64_t value, std::size_t size, bool big_endian) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[big_endian ? size - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

template <typename T>
const T* last_of(const std::vector<XcpEvent>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (const auto* e = std::get_if<T>(&it->body)) return e;
    }
    return nullptr;
}

bool has_status(const std::vector<XcpEvent>& events, std::string_view text) {
    const auto texts = testing::status_texts(events);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A status line ending so, taken already or still on its way.
bool wait_for_status_ending(XcpRig& rig, std::string_view end) {
    const auto matches = [&](const XcpEvent& e) {
        const auto* status = std::get_if<XcpEvent::Status>(&e.body);
        return status && status->text.ends_with(end);
    };
    return std::ranges::any_of(rig.events(), matches) || rig.wait_for(matches);
}

// The worker sends a state or a finding first and its status line after it:
// the line may be taken already or still on its way.
bool wait_for_status(XcpRig& rig, std::string_view text) {
    return has_status(rig.events(), text) || rig.wait_for([&](const XcpEvent& e) {
        const auto* status = std::get_if<XcpEvent::Status>(&e.body);
        return status && status->text == text;
    });
}

TEST(XcpMaster, ConnectsMeasuresTunesAndDisconnectsInEitherByteOrder) {
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        XcpRig rig(slave_config(big_endian), session_for());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        const auto* discovered = last_of<XcpEvent::DaqEventsDiscovered>(rig.events());
        // The channel without the DAQ property is left out.
        ASSERT_EQ(discovered->events.size(), 3u) << ::testing::PrintToString(testing::status_texts(rig.events()));
        EXPECT_EQ(discovered->events[1].name, "ENG_10MS");
        EXPECT_EQ(format_daq_event_label(discovered->events[1]), "ENG_10MS");
        EXPECT_EQ(format_daq_event_label(discovered->events[2]), "Event 2 (100 ms)");
        EXPECT_TRUE(has_status(rig.events(), "Connected (MAX_CTO 8, MAX_DTO 8, protocol 1)."));
        EXPECT_TRUE(wait_for_status(rig, "Discovered 3 ECU DAQ event channel(s)."));

        rig.slave().write_memory(0x1000, in_order(0x1234, 2, big_endian));
        rig.slave().write_memory(0x1002, {0xFB});
        rig.slave().write_memory(0x1004, in_order(0x3FC00000, 4, big_endian));
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(wait_for_status(rig, "DAQ started: 2 list(s), 3 entry(s)."));
        EXPECT_EQ(last_of<XcpEvent::StateChanged>(rig.events())->state, XcpConnectionState::DaqRunning);
        EXPECT_EQ(rig.backend().pump(1, 777), 1u);
        EXPECT_EQ(rig.backend().pump(2, 888), 1u);
        std::map<std::string, std::pair<SampleValue, std::uint64_t>> seen;
        ASSERT_TRUE(rig.wait_for([&](const XcpEvent& e) {
            if (const auto* s = std::get_if<XcpEvent::Samples>(&e.body)) {
                for (const auto& sample : s->samples) seen[sample.variable_id()] = {sample.value, sample.timestamp_us};
            }
            return seen.size() == 3;
        }));
        EXPECT_EQ(seen["1000:speed"], (std::pair<SampleValue, std::uint64_t>{SampleValue(std::uint64_t{0x1234}), 777}));
        EXPECT_EQ(seen["1002:temp"], (std::pair<SampleValue, std::uint64_t>{SampleValue(std::int64_t{-5}), 777}));
        EXPECT_EQ(seen["1004:volt"], (std::pair<SampleValue, std::uint64_t>{SampleValue(1.5), 888}));

        // A tune write while DAQ runs: the read-back is not in the traffic and its replies never reach the capture.
        const std::size_t traffic_before = testing::traffic_commands(rig.events()).size();
        const std::size_t captured_before = rig.captured().size();
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "0x01020304", true}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneReadBack>(e.body); }));
        EXPECT_EQ(last_of<XcpEvent::TuneReadBack>(rig.events())->value, SampleValue(std::uint64_t{0x01020304}));
        EXPECT_EQ(rig.slave().read_memory(0x2000, 4), in_order(0x01020304, 4, big_endian));
        const auto commands = testing::traffic_commands(rig.events());
        EXPECT_EQ(std::vector<std::uint8_t>(commands.begin() + static_cast<std::ptrdiff_t>(traffic_before), commands.end()),
                  (std::vector<std::uint8_t>{xcp_command::kSetMta, xcp_command::kDownload}));
        EXPECT_EQ(rig.captured().size() - captured_before, 2u);  // the two visible replies
        EXPECT_EQ(rig.handle().pending_hidden_replies(), 0u);

        rig.send(XcpRequest{XcpRequest::StopDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqReady));
        EXPECT_FALSE(rig.slave().daq_running());
        // Started again without rebuilding the lists.
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
        rig.shutdown();
        const auto sent = rig.backend().transmitted();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2].data()[0], xcp_command::kStartStopSynch);
        EXPECT_EQ(sent[sent.size() - 2].data()[1], 0x00);
        EXPECT_EQ(sent.back().data()[0], xcp_command::kDisconnect);
        for (const auto& frame : sent) {
            EXPECT_EQ(frame.data().size(), 8u);
            EXPECT_FALSE(frame.is_rx);
            EXPECT_FALSE(frame.is_extended);
        }
    }
}

// The read-back's UPLOAD is answered 1.5 time-outs late (the slave answers in
// order), or never: either way the next command gets its own reply, the late
// one stays out of the capture as a timely one does, and the SYNCH's answer
// ends the wait for it, so that each reported command's reply is captured.
TEST(XcpMaster, ALateOrMissingHiddenReplyReachesNeitherTheNextCommandNorTheCapture) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered late" : "never answered");
        XcpRig rig(slave_config(), session_for(kAnswerTimeoutMs));
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        if (answered) {
            rig.slave().delay_next(xcp_command::kUpload, std::chrono::milliseconds(kAnswerTimeoutMs * 3 / 2));
        } else {
            rig.slave().drop_next(xcp_command::kUpload);
        }
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "1", false}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneReadBackFailed>(e.body); }));
        EXPECT_EQ(last_of<XcpEvent::TuneReadBackFailed>(rig.events())->error, "timeout after 2000 ms");
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "2", false}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) {
            return std::holds_alternative<XcpEvent::TuneReadBack>(e.body) || std::holds_alternative<XcpEvent::TuneReadBackFailed>(e.body) ||
                   std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body);
        }));
        const auto* read = last_of<XcpEvent::TuneReadBack>(rig.events());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->value, SampleValue(std::uint64_t{2}));
        const auto commands = testing::traffic_commands(rig.events());
        const auto synch = std::find(commands.begin(), commands.end(), xcp_command::kSynch);
        ASSERT_NE(synch, commands.end());
        EXPECT_EQ(*(synch + 1), xcp_command::kSetMta);
        const auto captured = rig.captured();
        const auto replies = std::ranges::count_if(captured, [](const CanFrame& frame) { return is_xcp_command_reply(frame); });
        EXPECT_EQ(static_cast<std::size_t>(replies), commands.size()) << ::testing::PrintToString(commands);
    }
}

// A SYNCH that times out fails the command it went ahead of, and the
// session: the ECU answers nothing any more. Connect starts it again.
TEST(XcpMaster, ASynchThatTimesOutFailsTheCommandAndTheSession) {
    XcpRig rig(slave_config(), session_for(kAnswerTimeoutMs));
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
    rig.slave().drop_next(xcp_command::kSetMta);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "1", false}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body); }));
    rig.slave().drop_next(xcp_command::kSynch);
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "1", false}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
    EXPECT_EQ(last_of<XcpEvent::TuneWriteFailed>(rig.events())->error, "timeout after 2000 ms");
    EXPECT_EQ(last_of<XcpEvent::Failed>(rig.events())->error, "the ECU does not answer: SYNCH after 2000 ms timed out");
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::Connected));
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "3", false}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneReadBack>(e.body); }));
    EXPECT_EQ(last_of<XcpEvent::TuneReadBack>(rig.events())->value, SampleValue(std::uint64_t{3}));
}

TEST(XcpMaster, ReportsADeadEcuOnceWithoutChangingState) {
    XcpRig rig(slave_config(), session_for());
    rig.send(XcpRequest{XcpRequest::Connect{}});
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
    const std::string silence = "No DAQ data from the XCP slave for 2 s.";
    ASSERT_TRUE(rig.wait_for(
        [&](const XcpEvent& e) {
            const auto* s = std::get_if<XcpEvent::Status>(&e.body);
            return s && s->text == silence;
        },
        std::chrono::milliseconds(3500)));
    rig.backend().pump(1, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.take_events();
    const auto texts = testing::status_texts(rig.events());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), silence), 1);
    EXPECT_EQ(last_of<XcpEvent::StateChanged>(rig.events())->state, XcpConnectionState::DaqRunning);
    EXPECT_TRUE(rig.slave().daq_running());
}

// Tunes of a variable the session lacks are refused without a word on the
// bus, one event each: enough of them fill the event queue nobody drains, and
// the worker, held there before its requests are done, takes no frame.
void hold_worker_on_a_full_event_queue(XcpRig& rig) {
    for (std::size_t i = 0; i <= kXcpEventCapacity; ++i) rig.send(XcpRequest{XcpRequest::WriteValue{"9999:none", "1", false}});
}

// Frames of the response identifier that are no reply: DAQ data, and the
// event packets an ECU sends when the PC side falls behind.
CanFrame dto_frame(std::vector<std::uint8_t> bytes) { return new_can_frame(0x7E8, bytes, 1); }

// Once the router has offered `routed` frames, the held answer goes: it
// reaches its command, and the tune of 5 to "gain" is written. The window
// takes no event before `stalled_until`.
void expect_five_written_once_released(XcpRig& rig, std::uint64_t routed,
                                       std::chrono::steady_clock::time_point stalled_until = {}) {
    ASSERT_TRUE(rig.wait_for_routed(routed));
    rig.backend().release_held();
    ASSERT_TRUE(rig.wait_for_routed(routed + 1));
    std::this_thread::sleep_until(stalled_until);
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) {
        return std::holds_alternative<XcpEvent::TuneWritten>(e.body) || std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body) ||
               std::holds_alternative<XcpEvent::TuneReadBackFailed>(e.body);
    }));
    EXPECT_NE(last_of<XcpEvent::TuneWritten>(rig.events()), nullptr) << ::testing::PrintToString(testing::status_texts(rig.events()));
    EXPECT_EQ(rig.slave().read_memory(0x2000, 4), (std::vector<std::uint8_t>{5, 0, 0, 0}));
}

// A full tap keeps its last places for the awaited reply and one
// EV_CMD_PENDING: DAQ frames, every other event packet and replies no
// command awaits fill it but for them, a second EV_CMD_PENDING too, and
// each frame that finds no room is counted as dropped.
TEST(XcpMaster, CountsEveryFrameAFullTapDrops) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t dropped;  // of the unreserved places' number and kDropped frames more
    };
    constexpr std::size_t kDropped = 100;
    const std::vector<Case> cases = {
        {"DAQ data", {0x00, 1, 2, 3}, kDropped},
        {"EV_DAQ_OVERLOAD", {0xFD, 0x06}, kDropped},
        {"EV_SESSION_TERMINATED", {0xFD, 0x07}, kDropped},
        {"a service request", {0xFC, 0x00}, kDropped},
        {"EV_CMD_PENDING: the first takes a reserved place", {0xFD, 0x05}, kDropped - 1},
        {"replies no command awaits", {0xFF, 0x00}, kDropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcpRig rig(slave_config(), session_for());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        // The connect's event discovery is over: no command of it awaits a reply and takes the frames.
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        hold_worker_on_a_full_event_queue(rig);
        const std::uint64_t routed = rig.routed();
        const std::size_t frames = kXcpFrameTapCapacity - kXcpTapReservedForReplies + kDropped;
        for (std::size_t i = 0; i < frames; ++i) rig.backend().inject(dto_frame(c.bytes));
        ASSERT_TRUE(rig.wait_for_routed(routed + frames));
        ASSERT_TRUE(wait_for_status_ending(rig, " DAQ frame(s) dropped: the XCP worker fell behind."))
            << ::testing::PrintToString(testing::status_texts(rig.events()));
        EXPECT_TRUE(has_status(rig.events(), fmt::format("{} DAQ frame(s) dropped: the XCP worker fell behind.", c.dropped)))
            << ::testing::PrintToString(testing::status_texts(rig.events()));
    }
}

// The tap is full of DAQ frames, or of EV_DAQ_OVERLOAD events behind them,
// while the worker awaits SET_MTA's answer, held on the full event queue the
// samples made: the answer, coming last, still reaches the command and the
// tune is written; only the other frames are dropped. So it does when the
// window stalls past the time-out: the answer came in time, though the
// worker could not look.
TEST(XcpMaster, AReplyBehindATapFullOfDaqFramesOrEventsAnswersItsCommand) {
    struct Case {
        const char* name;
        bool overload;
        std::uint64_t timeout_ms;
        bool stalled_past_timeout;
    };
    const std::vector<Case> cases = {{"DAQ frames", false, 5'000, false},
                                     {"EV_DAQ_OVERLOAD events", true, 5'000, false},
                                     {"DAQ frames, the window stalled past the time-out", false, 3'000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool overload = c.overload;
        XcpRig rig(slave_config(), session_for(c.timeout_ms));
        rig.send(XcpRequest{XcpRequest::Connect{}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
        rig.slave().hold_next_until_released(xcp_command::kSetMta);
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "5", false}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) {
            const auto* t = std::get_if<XcpEvent::Traffic>(&e.body);
            return t && t->frame.data()[0] == xcp_command::kSetMta;
        }));
        const auto stalled_until =
            c.stalled_past_timeout ? std::chrono::steady_clock::now() + std::chrono::milliseconds(c.timeout_ms + 1'000)
                                   : std::chrono::steady_clock::time_point{};
        // One event of samples per frame while the answer is awaited, until the event queue is full; then the tap fills.
        const std::uint64_t routed = rig.routed();
        std::size_t frames = 0;
        while (frames <= kXcpEventCapacity + (overload ? 0 : 2 * kXcpFrameTapCapacity)) frames += rig.backend().pump(1, frames);
        if (overload) {
            for (std::size_t i = 0; i < 2 * kXcpFrameTapCapacity; ++i, ++frames) rig.backend().inject(dto_frame({0xFD, 0x06}));
        }
        ASSERT_EQ(rig.backend().held_count(), 1u);
        expect_five_written_once_released(rig, routed + frames, stalled_until);
        EXPECT_TRUE(wait_for_status_ending(rig, " DAQ frame(s) dropped: the XCP worker fell behind."));
    }
}

// Two stray replies too short to answer the read-back's UPLOAD come ahead
// of its answer while the tap is full of DAQ frames (the worker held on the
// full event queue): they drop like DAQ frames, counted, and the answer
// takes the place kept for it.
TEST(XcpMaster, StrayRepliesAheadOfTheAwaitedAnswerDoNotTakeItsPlace) {
    XcpRig rig(slave_config(), session_for(5'000));
    rig.send(XcpRequest{XcpRequest::Connect{}});
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
    rig.slave().hold_next_until_released(xcp_command::kUpload);
    const auto uploads = [&] { return rig.slave().received_count(xcp_command::kUpload); };
    const auto before = uploads();
    rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "5", false}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (uploads() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(uploads(), before);
    const std::uint64_t routed = rig.routed();
    std::size_t frames = 0;
    while (frames <= kXcpEventCapacity + 2 * kXcpFrameTapCapacity) frames += rig.backend().pump(1, frames);
    for (int i = 0; i < 2; ++i, ++frames) rig.backend().inject(dto_frame({0xFF}));
    expect_five_written_once_released(rig, routed + frames);
}

TEST(XcpMaster, RefusalsAndNegativeReplies) {
    {
        XcpRig rig(slave_config(), session_for());
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "1", false}});
        rig.send(XcpRequest{XcpRequest::Connect{}});
        XcpSession none = session_for();
        for (auto& v : none.variables) v.enabled = false;
        rig.send(XcpRequest{XcpRequest::Configure{none}});
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        rig.send(XcpRequest{XcpRequest::WriteValue{"2000:gain", "0x1FFFFFFFF", true}});
        rig.send(XcpRequest{XcpRequest::WriteValue{"9:nothing", "1", false}});
        rig.send(XcpRequest{XcpRequest::WriteValue{"1000:speed", "1", false}});
        // A Disconnect passes over the tunes queued before it: it waits for the last one's result.
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWritten>(e.body); }));
        rig.send(XcpRequest{XcpRequest::Disconnect{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::Disconnected));
        EXPECT_TRUE(has_status(rig.events(), "No enabled XCP measurement variables; DAQ not started."));
        std::vector<std::string> refused;
        for (const auto& e : rig.events()) {
            if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&e.body)) refused.push_back(f->error);
        }
        EXPECT_EQ(refused, (std::vector<std::string>{"Connect this XCP session before writing a tune value.",
                                                     "Expected U32 hexadecimal value within 32 bits.",
                                                     "Unknown XCP variable 9:nothing."}));
        // Nothing but the measurement's write reached the bus for the refused ones.
        const auto commands = testing::traffic_commands(rig.events());
        EXPECT_EQ(std::count(commands.begin(), commands.end(), xcp_command::kDownload), 1);
    }
    {
        XcpRig rig(slave_config(), session_for());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::Connected));
        rig.slave().refuse_next(xcp_command::kStartStopDaqList, 0x10);
        rig.send(XcpRequest{XcpRequest::StartDaq{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
        EXPECT_EQ(testing::failures(rig.events()).back(), "XCP command rejected: ERR_CMD_BUSY.");
    }
}

TEST(XcpMaster, APartialTuneWriteSaysHowMuchWasWritten) {
    XcpRig rig(slave_config(), session_for());
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::Connected));
    // Pieces of MAX_CTO - 2 = 6 bytes: the first lands, the second meets write-protected memory.
    rig.send(XcpRequest{XcpRequest::WriteValue{"3000:locked", "0x1122334455667788", true}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body); }));
    EXPECT_EQ(last_of<XcpEvent::TuneWriteFailed>(rig.events())->error,
              "XCP command rejected: ERR_WRITE_PROTECTED. (6 of 8 bytes were written.)");
    EXPECT_EQ(rig.slave().read_memory(0x3000, 6), (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33}));
}

TEST(XcpMaster, ConnectFailuresAndTheirStates) {
    // The silent slave's case is about the time-out, and a reply too short
    // to answer CONNECT is none; the slaves that answer get seconds, however
    // busy the machine.
    struct Case {
        std::function<void(testing::XcpSlave&)> arrange;
        std::uint64_t timeout_ms;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](testing::XcpSlave& s) { s.set_silent(true); }, 30, "timeout after 30 ms"},
        {[](testing::XcpSlave& s) { s.shorten_next(xcp_command::kConnect, 7); }, 2'000,
         "timeout after 2000 ms; received instead: [FF 05 00 08 08 00 01]"},
        {[](testing::XcpSlave& s) { s.refuse_next(xcp_command::kConnect, 0x29); }, 5'000, "XCP command rejected: unknown error."},
        {[](testing::XcpSlave& s) { s.shorten_next(xcp_command::kConnect, 1); }, 2'000, "timeout after 2000 ms; received instead: [FF]"},
    };
    for (const auto& c : cases) {
        XcpRig rig(slave_config(), session_for(c.timeout_ms));
        c.arrange(rig.slave());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
        EXPECT_EQ(testing::failures(rig.events()).back(), c.error);
        rig.shutdown();
        // A Failed worker sends nothing on its way out.
        EXPECT_EQ(rig.backend().transmitted().back().data()[0], xcp_command::kConnect);
    }
    XcpSlaveConfig tiny = slave_config();
    tiny.max_cto = 1;
    XcpRig rig(tiny, session_for());
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::Failed>(e.body); }));
    EXPECT_EQ(testing::failures(rig.events()).back(), "XCP slave reported invalid frame capacities.");
}

TEST(XcpMaster, DiscoveryProblemsLeaveTheSessionConnected) {
    XcpSlaveConfig no_daq = slave_config();
    no_daq.resource = 0x01;
    XcpSlaveConfig too_many = slave_config();
    too_many.reported_event_channels = 300;
    for (const auto& [config, text] : std::vector<std::pair<XcpSlaveConfig, std::string>>{
             {no_daq, "Connected, but ECU DAQ event discovery failed: XCP slave does not advertise DAQ support."},
             {too_many, "Connected, but ECU DAQ event discovery failed: ECU reports 300 event channels; safety limit is 256."}}) {
        XcpRig rig(config, session_for());
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        EXPECT_TRUE(wait_for_status(rig, "No ECU DAQ event channels are available."));
        EXPECT_TRUE(has_status(rig.events(), text));
        EXPECT_TRUE(last_of<XcpEvent::DaqEventsDiscovered>(rig.events())->events.empty());
        EXPECT_EQ(last_of<XcpEvent::StateChanged>(rig.events())->state, XcpConnectionState::Connected);
    }
    // A reply of the discovery cut short is no answer: the discovery times out, naming it, and the connection stays.
    struct Cut {
        std::uint8_t command;
        std::size_t length;
        std::string error;
    };
    for (const Cut& cut : std::vector<Cut>{
             {xcp_command::kGetDaqProcessorInfo, 7, "GET_DAQ_PROCESSOR_INFO had no answer: timeout after 2000 ms; received instead: [FF 11 06 00 04 00 00]"},
             {xcp_command::kGetDaqEventInfo, 3, "GET_DAQ_EVENT_INFO had no answer: timeout after 2000 ms; received instead: [FF 04 01]"},
             {xcp_command::kGetDaqEventInfo, 6, "GET_DAQ_EVENT_INFO had no answer: timeout after 2000 ms; received instead: [FF 04 01 04 05 06]"},
             {xcp_command::kUpload, 2, "UPLOAD had no answer: timeout after 2000 ms; received instead: [FF 46]"}}) {
        SCOPED_TRACE(cut.error);
        XcpRig rig(slave_config(), session_for());
        rig.slave().shorten_next(cut.command, cut.length);
        rig.send(XcpRequest{XcpRequest::Connect{}});
        ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
        EXPECT_TRUE(wait_for_status(rig, "No ECU DAQ event channels are available."));
        EXPECT_TRUE(has_status(rig.events(), "Connected, but ECU DAQ event discovery failed: " + cut.error))
            << ::testing::PrintToString(testing::status_texts(rig.events()));
        EXPECT_TRUE(last_of<XcpEvent::DaqEventsDiscovered>(rig.events())->events.empty());
    }
}

TEST(XcpMaster, DisconnectStopsDaqFirstAndSaysSo) {
    XcpRig rig(slave_config(), session_for());
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::Connected));
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
    rig.send(XcpRequest{XcpRequest::Disconnect{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::Disconnected));
    EXPECT_TRUE(wait_for_status(rig, "Disconnected."));
    const auto texts = testing::status_texts(rig.events());
    const auto stopped = std::find(texts.begin(), texts.end(), "DAQ stopped; XCP connection retained.");
    EXPECT_LT(stopped, std::find(texts.begin(), texts.end(), "Disconnected.")) << ::testing::PrintToString(texts);
    EXPECT_FALSE(rig.slave().daq_running());
    EXPECT_EQ(rig.backend().transmitted().back().data()[0], xcp_command::kDisconnect);
}

// The worker's copy of a session: frame capacities of its mode until CONNECT
// negotiates them, and a reply time-out within 10 to 5000 ms.
TEST(XcpMaster, TheWorkersSessionTakesTheModesCapacitiesAndABoundedTimeout) {
    struct Case {
        XcpTransportMode mode;
        std::uint64_t stored_capacity, stored_timeout, capacity, timeout;
    };
    for (const Case c : {Case{XcpTransportMode::CanFd, 8, 3, 64, 10}, Case{XcpTransportMode::Classic, 64, 60000, 8, 5000},
                         Case{XcpTransportMode::Classic, 8, 250, 8, 250}}) {
        XcpSession stored = session_for(c.stored_timeout, c.mode);
        stored.transport.max_cto = stored.transport.max_dto = c.stored_capacity;
        const XcpSession prepared = prepared_xcp_session(stored);
        EXPECT_EQ(prepared.transport.max_cto, c.capacity);
        EXPECT_EQ(prepared.transport.max_dto, c.capacity);
        EXPECT_EQ(prepared.transport.timeout_ms, c.timeout);
    }
}

TEST(XcpMaster, CanFdCommandsFillMaxCtoAndFirstPidsWrap) {
    XcpSlaveConfig config = slave_config();
    config.max_cto = 64;
    config.max_dto = 64;
    config.fd = true;
    config.first_pid_offset = 255;
    config.cro_id = 0x800;
    XcpSession session = session_for(kAnswerTimeoutMs, XcpTransportMode::CanFd);
    session.transport.cro_id = 0x800;
    session.transport.max_cto = 8;  // the stored value is not used
    XcpRig rig(config, session);
    rig.slave().write_memory(0x1000, {0x34, 0x12});
    rig.send(XcpRequest{XcpRequest::Connect{}});
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
    EXPECT_TRUE(has_status(rig.events(), "Connected (MAX_CTO 64, MAX_DTO 64, protocol 1)."));
    rig.backend().pump(1, 5);
    rig.backend().pump(2, 6);
    int samples = 0;
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent& e) {
        if (const auto* s = std::get_if<XcpEvent::Samples>(&e.body)) samples += static_cast<int>(s->samples.size());
        return samples == 3;
    }));
    rig.shutdown();
    for (const auto& frame : rig.backend().transmitted()) {
        EXPECT_EQ(frame.data().size(), 64u);
        EXPECT_TRUE(frame.is_fd && frame.is_brs && frame.is_extended);
    }
}

TEST(XcpRuntimeHandle, TapsOnlyTheSessionsFramesAndRefusesAfterTheEnd) {
    XcpRig rig(slave_config(), session_for());
    CanFrame other_bus = new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF}, 2);
    EXPECT_FALSE(rig.handle().tap_frame(other_bus));
    CanFrame reply = new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF}, 1);
    EXPECT_FALSE(rig.handle().tap_frame(reply));  // no hidden command pending
    CanFrame sent = reply;
    sent.is_rx = false;
    EXPECT_FALSE(rig.handle().tap_frame(sent));
    rig.handle().shutdown();
    const auto refused = rig.handle().send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "XCP worker is unavailable.");
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(XcpMaster, EventNamesAreReadLosslesslyOrWithReplacements) {
    XcpSlaveConfig config = slave_config();
    config.events = {{"Bad\xFFName", 1, 6}, {std::string("A\0B\0\0", 5), 2, 6}, {std::string(40, 'x'), 3, 6}};
    XcpRig rig(config, session_for());
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));
    const auto* discovered = last_of<XcpEvent::DaqEventsDiscovered>(rig.events());
    ASSERT_EQ(discovered->events.size(), 3u);
    EXPECT_EQ(discovered->events[0].name, "Bad\uFFFDName");
    EXPECT_EQ(discovered->events[1].name, std::string("A\0B", 3));  // only trailing NULs go
    EXPECT_EQ(discovered->events[2].name, std::string(40, 'x'));    // read in pieces of MAX_CTO - 1
    const auto commands = testing::traffic_commands(rig.events());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), xcp_command::kUpload), 2 + 1 + 6);  // 7 bytes a piece
}

}  // namespace
}  // namespace narvo
