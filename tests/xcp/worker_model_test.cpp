// A model-based test of the XCP master: random sequences of requests
// (connect, tunes with their read-back, DAQ start and stop, Disconnect) drive
// the real worker against our slave, whose every reply is drawn from what
// ECUs and gateways do: on time, held until the next command, held and let
// go at the next step, duplicated, copied by a gateway a few ms late,
// announced pending up to twelve times, announced pending and given up (its
// answer coming after the SYNCH's answer, or never), given up at its
// time-out and answered after the SYNCH's answer, refused, with a stray
// ahead of it or event packets around it, padded to the frame, a slave
// without SYNCH or one that answers SYNCH ahead of a command it is still at
// work on, a gateway that copies every answer (padded, 0 to 3 ms late, still
// on its way when the next command leaves), a reset, a DISCONNECT or the
// Disconnect's DAQ stop answered after its time-out (while a second ECU on
// the bus connects, or not), a tap filled while the worker is held up, an ECU
// that codes its values in the other byte order than the A2L file's module.
// Tunes also aim at objects the A2L file gives but the master does not apply
// (a partial bit mask, another memory space, no calibration access, the
// other byte order than the ECU's) and at one it applies only in the ECU's
// order; DAQ may sample a masked measurement beside the measured word. Each step ends on the worker's answer to a marker
// request queued behind it (a tune of an unknown variable), so the test
// follows the worker's order, never the clock. A sequence runs either as the
// window with a capture (frames carry capture times and reach the worker late
// through the capture routes, exact or as a serial adapter on a loaded bus
// stamps them) or without;
// without capture times, a padded duplicate or stray of SET_MTA's or
// DOWNLOAD's answer, and a copy lagging on the road, are left out: while the
// road still carries it, its length cannot tell it from the next answer.
//
// After every step it holds:
//  - at most one command other than a SYNCH was outstanding at the slave, and
//    after a command given up with its answer owed, none but SYNCH (or
//    CONNECT, DISCONNECT, a DAQ stop) reaches the slave until that answer
//    came; an answer that never comes fails the session with the pending
//    bound's text; a command given up names the bound it waited (its
//    time-out, or the pending bound);
//  - each tune's outcome comes from its own answers: a read-back value is
//    what the slave holds, a refusal names the error the slave gave one of
//    the tune's commands, ERR_CMD_SYNCH answers nothing but a SYNCH, and a
//    tune whose answers all came is written (with every answer copied, or
//    its outcome unknown; never a disagreement);
//  - "written" only when the slave holds the value, and no other byte of the
//    slave's memory changed; an object the master does not apply is refused
//    and its memory never changes;
//  - every frame the full tap could not take is counted as dropped: each
//    frame offered is a sample, a reply passed over or a drop; and each
//    duplicated reply was counted as passed over;
//  - no answer of the session reaches the scripts' road, a late one of an
//    ended session neither, nor while another ECU's session connects on
//    the bus meanwhile;
//  - an object the A2L file codes in another byte order than the ECU's is
//    neither measured nor tuned, and a note at Connect names the orders and
//    the objects; one of the ECU's order is tuned as any other;
//  - a masked measurement sampled by DAQ is its word's masked bits, shifted
//    down;
//  - the session's state matches the slave's (DAQ running or not).
//
// CI runs kRuns sequences from a fixed seed; NARVO_XCP_MODEL_RUNS asks for
// another number of them from a fresh seed, which a failure prints, and
// NARVO_XCP_MODEL_SEED runs from that seed again.
#include "xcp/worker.hpp"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "support/log_test_support.hpp"
#include "support/xcp_rig.hpp"
#include "xcp/a2l/parser.hpp"
#include "xcp/commands.hpp"

namespace narvo::xcp_model {
namespace {

using namespace std::chrono_literals;
using testing::XcpRig;
using State = XcpConnectionState;

constexpr int kRuns = 200;
// A seed whose sequences meet a copy the quiet after an answer must pass over, and an
// answer given up at its time-out that comes after the SYNCH's.
constexpr std::uint64_t kFixedSeed = 0x935E'D63F;
// Long beside a reply the slave sends at once; held replies cost one each.
constexpr std::uint64_t kTimeoutMs = 500;
// How long the worker waits for the answer to a command given up after the
// ECU announced it pending; an answer that never comes costs one.
constexpr std::chrono::milliseconds kPendingBound{300};
// An answer owed past the SYNCH comes this long after the SYNCH's answer.
constexpr std::chrono::milliseconds kOwedAnswerAfter{20};
// A store-and-forward gateway's copy of an answer comes this long after it.
constexpr std::chrono::milliseconds kGatewayLag{3};
// A DISCONNECT answered late comes this long after it left, past the time-out.
constexpr std::chrono::milliseconds kDisconnectAnswerAfter{700};
// The Disconnect's DAQ stop answered late comes this long after it left, past the time-out.
constexpr std::chrono::milliseconds kStopAnswerAfter{700};
constexpr std::uint32_t kGain = 0x2000;
constexpr std::uint32_t kObjects = 0x3000;
// A UWORD the A2L file codes MSB_FIRST in its MSB_LAST module.
constexpr std::uint32_t kOrdered = kObjects + 6;
// The masked measurement's word, and the bits it owns.
constexpr std::uint32_t kMasked = 0x1010;
constexpr std::uint64_t kMeasuredMask = 0x0FF0;
// The second ECU's identifiers on the bus.
constexpr std::uint32_t kSecondCro = 0x7E1;
constexpr std::uint32_t kSecondDto = 0x7E9;
constexpr std::string_view kMarkerPrefix = "9999:";

// ERR_CMD_SYNTAX: the late DISCONNECT's answer, a code no other reply of the model uses.
constexpr std::uint8_t kErrCmdSyntax = 0x21;
// ERR_GENERIC: the late DAQ stop's answer, a code no other reply of the model uses.
constexpr std::uint8_t kErrGeneric = 0x31;
constexpr std::uint8_t kErrCmdUnknown = 0x20;
constexpr std::uint8_t kErrOutOfRange = 0x22;
constexpr std::uint8_t kErrAccessLocked = 0x25;

// The slave's memory: the measured word, the tuned parameter, the A2L objects.
const std::vector<std::pair<std::uint32_t, std::size_t>> kRegions = {{0x1000, 2}, {kGain, 4}, {kObjects, 8}, {kMasked, 2}};
const std::vector<std::uint8_t> kMaskedBytes = {0xC3, 0xA5};

// How the slave answers one command of a tune.
enum class Reply : std::uint8_t {
    OnTime,
    HeldUntilNextCommand,  // after the time-out, ahead of the next command's answer
    HeldUntilNextStep,     // after the time-out, let go when the next step begins
    Duplicated,
    DuplicatedLagging,     // the copy reaches the worker only with the next command's answers
    GatewayCopy,           // a copy kGatewayLag behind the answer, the next command's answer behind it
    Pending,               // EV_CMD_PENDING `pending` times first
    GivenUpAnsweredLate,   // EV_CMD_PENDING, then the answer only after the next SYNCH
    GivenUpNeverAnswered,  // EV_CMD_PENDING, then no answer ever
    TimedOutAnsweredLate,  // no EV_CMD_PENDING, the answer only after the next SYNCH's answer
    Refused,
    RefusedLate,           // refused after the time-out, ahead of the next command's answer
    StrayAhead,            // a short positive reply just ahead of the answer
    OverloadAround,        // EV_DAQ_OVERLOAD events ahead of the answer
};

std::string_view reply_name(Reply reply) {
    switch (reply) {
        case Reply::OnTime: return "on time";
        case Reply::HeldUntilNextCommand: return "held until the next command";
        case Reply::HeldUntilNextStep: return "held until the next step";
        case Reply::Duplicated: return "duplicated";
        case Reply::DuplicatedLagging: return "duplicated, the copy lagging on the road";
        case Reply::GatewayCopy: return "copied by a gateway 3 ms late";
        case Reply::Pending: return "pending";
        case Reply::GivenUpAnsweredLate: return "pending past the time-out, answered after the next SYNCH's answer";
        case Reply::GivenUpNeverAnswered: return "pending past the time-out, never answered";
        case Reply::TimedOutAnsweredLate: return "past the time-out, answered after the next SYNCH's answer";
        case Reply::Refused: return "refused";
        case Reply::RefusedLate: return "refused late";
        case Reply::StrayAhead: return "a stray ahead";
        default: return "overload events around";
    }
}

bool answered_in_time(Reply reply) {
    return reply != Reply::HeldUntilNextCommand && reply != Reply::HeldUntilNextStep && reply != Reply::RefusedLate &&
           reply != Reply::GivenUpAnsweredLate && reply != Reply::GivenUpNeverAnswered && reply != Reply::TimedOutAnsweredLate;
}

bool given_up(Reply reply) {
    return reply == Reply::GivenUpAnsweredLate || reply == Reply::GivenUpNeverAnswered || reply == Reply::TimedOutAnsweredLate;
}

// What a tune aims at: the parameter, or an object of the A2L file the
// master does not apply (a partial bit mask, another memory space, no
// calibration access).
enum class Target : std::uint8_t { Gain, MaskedBits, OtherSpace, NoCalibration, Ordered };

struct Object {
    const char* name;
    std::uint32_t address;
};

Object object_of(Target target) {
    switch (target) {
        case Target::MaskedBits: return {"k_bits", kObjects};
        case Target::OtherSpace: return {"k_space", kObjects + 2};
        case Target::Ordered: return {"k_ordered", kOrdered};
        default: return {"k_locked", kObjects + 4};
    }
}

// The A2L objects of the session: those the parser keeps (the other memory
// space's is left out, its tune names an unknown variable).
const std::vector<XcpVariable>& a2l_objects() {
    static const std::vector<XcpVariable> variables = [] {
        const auto block = [](std::string_view name, std::uint32_t address, std::string_view type, std::string_view body) {
            return fmt::format("/begin CHARACTERISTIC {} \"\" VALUE 0x{:X} {} 0 NO_COMPU_METHOD 0 65535 {} /end CHARACTERISTIC\n", name,
                               address, type, body);
        };
        testing::TempDir dir;
        std::ofstream(dir / "ecu.a2l") << "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n/begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST /end MOD_COMMON\n" +
                                              block("k_bits", kObjects, "UBYTE", "BIT_MASK 0x0F") +
                                              block("k_space", kObjects + 2, "UWORD", "ECU_ADDRESS_EXTENSION 1") +
                                              block("k_locked", kObjects + 4, "UBYTE", "CALIBRATION_ACCESS NO_CALIBRATION") +
                                              block("k_ordered", kOrdered, "UWORD", "BYTE_ORDER MSB_FIRST") +
                                              fmt::format("/begin MEASUREMENT m_bits \"\" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x{:X} "
                                                          "BIT_MASK 0x{:X} /end MEASUREMENT\n",
                                                          kMasked, kMeasuredMask) +
                                              "/end MODULE\n/end PROJECT\n";
        const auto definition = parse_a2l(dir / "ecu.a2l");
        EXPECT_TRUE(definition.has_value()) << definition.error();
        return definition ? definition->variables : std::vector<XcpVariable>{};
    }();
    return variables;
}

struct Slave {
    bool padded = false;
    bool knows_synch = true;
    bool routed = false;  // the frames carry capture times and come late through the capture routes
    // Routed, behind a serial adapter on a loaded bus: each reply shares its
    // read with another node's frame, the read is stamped by the SLCAN back
    // end's own stamping and put on the capture clock by the aligner, rate
    // learning on.
    bool slcan = false;
    // SYNCH is answered at once, ahead of an answer still owed.
    bool synch_overtakes = false;
    // A gateway copies every answer of a tune, padded, 0 to 3 ms late (XcpSlaveConfig::copy_every_answer).
    bool copies = false;
    // The ECU codes its values MSB_FIRST, the A2L file's module MSB_LAST.
    bool other_byte_order = false;
    // DAQ samples the A2L file's masked measurement beside the measured word.
    bool masked_measurement = false;
    // A second ECU on the bus: a session ended with a late answer owed, its
    // session connects before that answer comes.
    bool second_ecu = false;
};

// The A2L file's byte order names, as the master's note gives them.
std::string_view order_name(bool big_endian) { return big_endian ? "MSB_FIRST" : "MSB_LAST"; }

// The objects the A2L file codes in its module's order (MSB_LAST), k_ordered
// apart (MSB_FIRST): those of the order the ECU does not code are set aside.
bool coded_msb_first(std::string_view name) { return name == "k_ordered"; }

// A number's bytes in the ECU's order, and the number its bytes hold.
std::vector<std::uint8_t> bytes_of(std::uint64_t value, std::size_t size, bool big_endian) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[big_endian ? size - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}
std::uint64_t number_of(const std::vector<std::uint8_t>& bytes, bool big_endian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[big_endian ? bytes.size() - 1 - i : i]} << (8 * i);
    return value;
}

// The masked measurement's value, as the mask's bits read on their own: each
// bit the mask owns, in order from its lowest, one place up from the last.
std::uint64_t masked_value(const std::vector<std::uint8_t>& word, bool big_endian) {
    const std::uint64_t raw = number_of(word, big_endian);
    std::uint64_t value = 0;
    std::uint64_t place = 1;
    for (int bit = 0; bit < 64; ++bit) {
        if (((kMeasuredMask >> bit) & 1u) == 0) continue;
        if (((raw >> bit) & 1u) != 0) value |= place;
        place <<= 1;
    }
    return value;
}

struct Model {
    bool connected = false;  // the worker is connected (or further)
    bool reset = false;      // the ECU restarted since: what the worker says is no longer foreseen
};

XcpSession model_session(const Slave& slave) {
    XcpSession session = testing::measured_and_tuned_session(std::chrono::milliseconds(kTimeoutMs));
    for (auto object : a2l_objects()) {
        if (object.symbol.name == "m_bits") {
            object.enabled = slave.masked_measurement;
            object.event = XcpEventRate::ms10();
        }
        session.variables.push_back(std::move(object));
    }
    return session;
}

// The second ECU's session on the bus.
XcpSession second_session() {
    XcpSession session = testing::measured_and_tuned_session(std::chrono::milliseconds(kTimeoutMs));
    session.id = "xcp_2";
    session.name = "ECU2";
    session.transport.cro_id = kSecondCro;
    session.transport.dto_id = kSecondDto;
    return session;
}

std::string masked_measurement_id() { return calibration_symbol_id(kMasked, "m_bits"); }

struct Sut {
    explicit Sut(const Slave& s) : slave(s), rig(config(s), model_session(s), s.routed, s.slcan) {
        rig.handle().bound_pending_wait(kPendingBound);
        if (s.second_ecu) {
            testing::XcpSlaveConfig second;
            second.cro_id = kSecondCro;
            second.dto_id = kSecondDto;
            second.events = {{"10ms", 10, 6}};
            second.regions = {{0x1000, {0x34, 0x12}, true}, {kGain, std::vector<std::uint8_t>(4, 0), true}};
            rig.backend().add_ecu(std::make_shared<testing::XcpSlave>(second));
        }
    }
    static testing::XcpSlaveConfig config(const Slave& s) {
        testing::XcpSlaveConfig c;
        c.events = {{"10ms", 10, 6}};
        c.regions = {{0x1000, {0x34, 0x12}, true}, {kGain, std::vector<std::uint8_t>(4, 0), true},
                     {kObjects, std::vector<std::uint8_t>(8, 0xAA), true}, {kMasked, kMaskedBytes, true}};
        c.pad_replies = s.padded;
        c.knows_synch = s.knows_synch;
        c.load_after_replies = s.slcan;
        c.synch_overtakes = s.synch_overtakes;
        c.big_endian = s.other_byte_order;
        return c;
    }
    Slave slave;
    XcpRig rig;
    std::uint32_t next_value = 0x0101'0000;
    std::uint64_t duplicates = 0;
    std::size_t steps = 0;
    // A command given up whose answer is owed: the slave's commands from
    // then on are checked, until the answer came (let go at the next SYNCH),
    // or, never coming, the session failed, ended or started afresh.
    std::optional<std::size_t> owed_from;
    bool owed_never = false;
    std::size_t owed_size = 1;  // the shortest positive reply that can be that answer
    // The session failed while the slave's DAQ ran: a new CONNECT leaves it running, unforeseen.
    bool daq_left_running = false;
};

// A second master's positive reply of `size` bytes cannot be told from an
// answer owed that is no longer: none is sent while such an answer is owed.
bool may_pass_for_owed_answer(const Sut& sut, std::size_t size) { return sut.owed_from && size >= sut.owed_size; }

// A copy lagging on the road since a tune reaches the worker after the next
// command left, ahead of that command's answer: by order it is that answer.
// Answered at once, the answers it displaces are told by their length or the
// read-back; while the ECU still works on the command (announced pending,
// held, answering after the time-out), no master can tell the copy from its
// answer: the copy lets the command after go too early, or ends a
// DISCONNECT whose answer then comes unforeseen. A step has a command
// answered late only with no copy on the road.
bool may_answer_late(testing::XcpSlave& slave) { return !slave.copy_on_road(); }

// DISCONNECT and a DAQ stop go after the SYNCH without waiting for an answer
// owed to a command announced pending (the session ends, nothing more is
// sent): the slave may count them beside it, and counts afresh afterwards.
void after_ending_step(Sut& sut, bool owed) {
    if (owed) sut.rig.slave().count_outstanding_afresh();
}

// The worker's last state, if it reported one, and whether it failed after it.
struct WorkerEnd {
    std::optional<State> state;
    bool failed = false;
};

WorkerEnd worker_end(const std::vector<XcpEvent>& events) {
    WorkerEnd end;
    for (const auto& e : events) {
        if (const auto* c = std::get_if<XcpEvent::StateChanged>(&e.body)) end = {c->state, false};
        if (std::holds_alternative<XcpEvent::Failed>(e.body)) end.failed = true;
    }
    return end;
}

bool in_session(const WorkerEnd& end) {
    return !end.failed && end.state && (*end.state == State::Connected || *end.state == State::DaqReady || *end.state == State::DaqRunning);
}

std::vector<std::string> all_texts(const std::vector<XcpEvent>& events, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < events.size(); ++i) {
        const auto& body = events[i].body;
        if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&body)) out.push_back(f->error);
        if (const auto* f = std::get_if<XcpEvent::TuneReadBackFailed>(&body)) out.push_back(f->error);
        if (const auto* f = std::get_if<XcpEvent::Failed>(&body)) out.push_back(f->error);
        if (const auto* f = std::get_if<XcpEvent::Status>(&body)) out.push_back(f->text);
    }
    return out;
}

std::vector<std::string> failures_since(const std::vector<XcpEvent>& events, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < events.size(); ++i) {
        if (const auto* f = std::get_if<XcpEvent::Failed>(&events[i].body)) out.push_back(f->error);
    }
    return out;
}

bool is_marker(std::string_view variable_id) { return variable_id.starts_with(kMarkerPrefix); }

std::vector<std::uint8_t> memory_of(testing::XcpSlave& slave) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [base, size] : kRegions) {
        const auto region = slave.read_memory(base, size);
        bytes.insert(bytes.end(), region.begin(), region.end());
    }
    return bytes;
}

// The measured word's samples: one a DAQ frame (the masked measurement shares its ODT).
std::size_t samples_in(const std::vector<XcpEvent>& events, std::size_t from) {
    std::size_t count = 0;
    for (std::size_t i = from; i < events.size(); ++i) {
        if (const auto* s = std::get_if<XcpEvent::Samples>(&events[i].body)) {
            count += static_cast<std::size_t>(std::ranges::count_if(s->samples, [](const XcpSample& sample) {
                return sample.source->variable_id == "1000:speed";
            }));
        }
    }
    return count;
}

// Sends the request, then a marker of this step, and takes events until the marker's refusal.
void run_step(Sut& sut, std::optional<XcpRequest> request) {
    const std::string marker = fmt::format("{}step{}", kMarkerPrefix, ++sut.steps);
    if (request) sut.rig.send(std::move(*request));
    sut.rig.send(XcpRequest{XcpRequest::WriteValue{marker, "1", false}});
    const bool done = sut.rig.wait_for(
        [&](const XcpEvent& e) {
            const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&e.body);
            return f && f->variable_id == marker;
        },
        60s);
    RC_ASSERT(done);
}

// While an answer given up is owed, nothing but SYNCH (and CONNECT, which
// starts afresh, or what ends the session: DISCONNECT, a DAQ stop) reaches
// the slave; a SYNCH lets the answer go, and what follows it comes after the
// answer (the slave counts a command sent before it as a second one
// outstanding). An answer that never comes fails the session with the
// pending bound's text.
void check_owed(Sut& sut, const Model& model, std::size_t from) {
    if (!sut.owed_from) return;
    const auto commands = sut.rig.slave().received_commands();
    for (std::size_t i = *sut.owed_from; i < commands.size(); ++i) {
        const std::uint8_t code = commands[i][0];
        const bool ends = code == xcp_command::kConnect || code == xcp_command::kDisconnect ||
                          (code == xcp_command::kStartStopSynch && commands[i].size() > 1 && commands[i][1] == 0x00);
        if (code == xcp_command::kSynch && !sut.owed_never) {
            sut.owed_from.reset();
            return;
        }
        if (ends) {
            sut.owed_from.reset();
            return;
        }
        RC_ASSERT(code == xcp_command::kSynch);
    }
    const auto failed = failures_since(sut.rig.events(), from);
    if (!failed.empty()) {
        if (!model.reset) {
            RC_ASSERT(failed.front() == fmt::format("the ECU does not answer: a command it announced pending had no answer {} ms after it was given up",
                                                    kPendingBound.count()));
        }
        sut.owed_from.reset();
    }
}

// What holds after every step, whatever the replies were.
void check_invariants(Sut& sut, const Model& model, std::size_t from) {
    auto& rig = sut.rig;
    RC_ASSERT(rig.slave().most_outstanding() <= 1u);
    RC_ASSERT(rig.handle().replies_passed_over() >= sut.duplicates);
    for (const auto& text : all_texts(rig.events(), from)) RC_ASSERT(text.find("ERR_CMD_SYNCH") == std::string::npos);
    // No answer of the session, nor EV_CMD_PENDING, reaches the scripts; nor the second ECU's.
    for (const CanFrame& frame : rig.scripts_road()) {
        RC_ASSERT(!((frame.id == 0x7E8 || frame.id == kSecondDto) && xcp_tap_place(frame) != XcpTapPlace::Other));
    }
    // The masked measurement is sampled as its bits read on their own, and
    // only from an ECU of the A2L file's order.
    for (std::size_t i = from; i < rig.events().size(); ++i) {
        const auto* samples = std::get_if<XcpEvent::Samples>(&rig.events()[i].body);
        if (samples == nullptr) continue;
        for (const XcpSample& sample : samples->samples) {
            if (sample.variable_id() != masked_measurement_id()) continue;
            RC_ASSERT(sut.slave.masked_measurement && !sut.slave.other_byte_order);
            RC_ASSERT(std::get<std::uint64_t>(sample.value) == masked_value(kMaskedBytes, false));
        }
    }
    check_owed(sut, model, from);
    const WorkerEnd end = worker_end(rig.events());
    if (!failures_since(rig.events(), from).empty() && rig.slave().daq_running()) sut.daq_left_running = true;
    if (!rig.slave().daq_running()) sut.daq_left_running = false;
    if (!end.failed && !model.reset && !sut.daq_left_running && end.state) {
        RC_ASSERT((*end.state == State::DaqRunning) == rig.slave().daq_running());
    }
}

// A session connected: one note names the ECU's order and every object of the
// other (as the file names its order); the objects of the ECU's order are
// not among them.
void check_byte_order_note(Sut& sut, std::size_t from) {
    const bool big_endian = sut.slave.other_byte_order;
    std::vector<std::string> notes;
    for (const auto& text : testing::status_texts(std::vector<XcpEvent>(sut.rig.events().begin() + static_cast<std::ptrdiff_t>(from),
                                                                         sut.rig.events().end()))) {
        if (text.find("byte order") != std::string::npos || text.find("codes its values") != std::string::npos) notes.push_back(text);
    }
    RC_ASSERT(notes.size() == 1u);
    RC_ASSERT(notes.front().starts_with(fmt::format("The ECU codes its values {}, ", order_name(big_endian))));
    for (const auto& object : a2l_objects()) {
        const bool msb_first = coded_msb_first(object.symbol.name);
        const std::string named = fmt::format("{} ({})", object.symbol.name, order_name(msb_first));
        RC_ASSERT((notes.front().find(named) != std::string::npos) == (msb_first != big_endian));
    }
}

struct Connect : rc::state::Command<Model, Sut> {
    void apply(Model& m) const override {
        if (!m.connected) m = Model{true, false};
    }
    void run(const Model& m, Sut& sut) const override {
        const std::size_t from = sut.rig.events().size();
        run_step(sut, XcpRequest{XcpRequest::Connect{}});
        // A running session stays as it is; a new one connects, even after a reset.
        const WorkerEnd end = worker_end(sut.rig.events());
        if (!m.connected) {
            RC_ASSERT(end.state == State::Connected && !end.failed);
            check_byte_order_note(sut, from);
        }
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "Connect"; }
};

struct Tune : rc::state::Command<Model, Sut> {
    Target target = *rc::gen::weightedElement<Target>(
        {{12, Target::Gain}, {1, Target::MaskedBits}, {1, Target::OtherSpace}, {1, Target::NoCalibration}, {1, Target::Ordered}});
    std::uint8_t command = *rc::gen::element(xcp_command::kSetMta, xcp_command::kDownload, xcp_command::kUpload);
    Reply reply = *rc::gen::weightedElement<Reply>({{6, Reply::OnTime},
                                                    {1, Reply::HeldUntilNextCommand},
                                                    {1, Reply::HeldUntilNextStep},
                                                    {2, Reply::Duplicated},
                                                    {2, Reply::DuplicatedLagging},
                                                    {3, Reply::GatewayCopy},
                                                    {2, Reply::Pending},
                                                    {1, Reply::GivenUpAnsweredLate},
                                                    {1, Reply::GivenUpNeverAnswered},
                                                    {2, Reply::TimedOutAnsweredLate},
                                                    {2, Reply::Refused},
                                                    {1, Reply::RefusedLate},
                                                    {2, Reply::StrayAhead},
                                                    {2, Reply::OverloadAround}});
    std::size_t pending = *rc::gen::inRange<std::size_t>(1, 13);
    std::uint8_t refusal = *rc::gen::element(kErrCmdUnknown, kErrOutOfRange, kErrAccessLocked);
    // Of a tune's two SET_MTA commands, the read-back's (1) or the write's (0).
    std::size_t passed = *rc::gen::inRange<std::size_t>(0, 2);

    void run(const Model& m, Sut& sut) const override {
        if (target == Target::Ordered) return run_on_ordered(m, sut);
        if (target != Target::Gain) return run_on_object(m, sut);
        auto& slave = sut.rig.slave();
        const std::uint32_t value = sut.next_value++;
        // An answer that never comes fails the session on this tune's SYNCH.
        const bool live = m.connected && !m.reset && in_session(worker_end(sut.rig.events())) && !(sut.owed_from && sut.owed_never);
        const auto before = memory_of(slave);
        const bool late_in_reach = may_answer_late(slave);
        // The switches wait for the next command of their code: only a tune that reaches the slave sets them.
        // With every answer copied, the copies are what the tune meets.
        const Reply applied = live && !sut.slave.copies && !out_of_reach(sut.slave, late_in_reach) ? reply : Reply::OnTime;
        switch (applied) {
            case Reply::OnTime: break;
            case Reply::HeldUntilNextCommand: slave.hold_next_until_another_command(command); break;
            case Reply::HeldUntilNextStep: slave.hold_next_until_released(command); break;
            case Reply::Duplicated: slave.duplicate_next(command, false, passed_of()); break;
            case Reply::DuplicatedLagging: slave.duplicate_next(command, true, passed_of()); break;
            case Reply::GatewayCopy: slave.duplicate_next(command, false, passed_of(), kGatewayLag); break;
            case Reply::Pending: slave.announce_pending_next(command, pending, 1ms); break;
            case Reply::GivenUpAnsweredLate:
                slave.announce_pending_next(command, 1, 1ms);
                slave.hold_next_until_synch(command, kOwedAnswerAfter);
                break;
            case Reply::GivenUpNeverAnswered:
                slave.announce_pending_next(command, 1, 1ms);
                slave.drop_next(command);
                break;
            case Reply::TimedOutAnsweredLate: slave.hold_next_until_synch(command, kOwedAnswerAfter); break;
            case Reply::Refused: slave.refuse_next(command, refusal); break;
            case Reply::RefusedLate:
                slave.refuse_next(command, refusal);
                slave.hold_next_until_another_command(command);
                break;
            // A positive reply too short for any tune command but SET_MTA's or DOWNLOAD's.
            case Reply::StrayAhead: slave.stray_before_next(command, {0xFF}); break;
            case Reply::OverloadAround:
                for (int i = 0; i < 3; ++i) sut.rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x06}, 1));
                break;
        }
        const std::size_t from = sut.rig.events().size();
        const std::uint64_t passed_over = sut.rig.handle().replies_passed_over();
        const std::size_t copied = slave.answers_copied();
        if (sut.slave.copies) slave.set_copy_every_answer(true);
        run_step(sut, XcpRequest{XcpRequest::WriteValue{"2000:gain", std::to_string(value), false}});
        if (sut.slave.copies) {
            slave.set_copy_every_answer(false);
            // Every copy is passed over once it came: none answered a command.
            const std::size_t copies = slave.answers_copied() - copied;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (sut.rig.handle().replies_passed_over() - passed_over < copies && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            RC_ASSERT(sut.rig.handle().replies_passed_over() - passed_over >= copies);
        }
        if (applied == Reply::HeldUntilNextStep) sut.rig.backend().release_held();
        // A reply still on its way (let go now, or a gateway's copy) is passed over once it came, between requests.
        if (applied == Reply::HeldUntilNextStep || applied == Reply::GatewayCopy) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (sut.rig.handle().replies_passed_over() == passed_over && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            RC_ASSERT(sut.rig.handle().replies_passed_over() > passed_over);
        }
        const auto& events = sut.rig.events();
        const auto held = slave.read_memory(kGain, 4);
        std::vector<std::string> reports;
        for (std::size_t i = from; i < events.size(); ++i) {
            const auto& body = events[i].body;
            if (const auto* r = std::get_if<XcpEvent::TuneReadBack>(&body)) {
                // Read back from the slave's own answer: what it holds now.
                RC_ASSERT(std::get<std::uint64_t>(r->value) == number_of(held, sut.slave.other_byte_order));
            }
            if (std::holds_alternative<XcpEvent::TuneWritten>(body)) {
                RC_ASSERT(held == bytes_of(value, 4, sut.slave.other_byte_order));
                // Nothing but the parameter's bytes changed.
                auto expected = before;
                std::copy(held.begin(), held.end(), expected.begin() + 2);
                RC_ASSERT(memory_of(slave) == expected);
                reports.emplace_back("written");
            }
            if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&body); f && !is_marker(f->variable_id)) reports.push_back(f->error);
            if (const auto* f = std::get_if<XcpEvent::TuneReadBackFailed>(&body)) reports.push_back("read-back: " + f->error);
        }
        RC_ASSERT(reports.size() == 1u);
        const std::string& report = reports.front();
        if (report.starts_with("XCP command rejected: ")) {
            RC_ASSERT(applied == Reply::Refused);
            RC_ASSERT(report == fmt::format("XCP command rejected: {}.", xcp_error_name(refusal)));
        }
        // A lagging copy of the tune's last answer reaches the worker only with a later command's.
        const bool duplicated =
            applied == Reply::Duplicated || (applied == Reply::DuplicatedLagging && command != xcp_command::kUpload);
        if (duplicated && report == "written") ++sut.duplicates;
        // Every answer came, each in its turn: the tune is written, unless refused.
        // With every answer copied, a copy the quiet after its answer missed
        // (a machine loaded past it) leaves the outcome unknown, never a disagreement.
        const bool written_or_unknown = report == "written" || (sut.slave.copies && report.starts_with("The write's outcome is unknown: "));
        if (live && answered_in_time(applied) && applied != Reply::Refused) RC_ASSERT(written_or_unknown);
        // Given up at the time-out, or at the pending bound when the ECU
        // announced it pending: its answer is owed from here on (unless the
        // session failed first, a SYNCH unanswered on a loaded machine).
        if (given_up(applied) && failures_since(events, from).empty()) {
            const std::string given_up_text = applied == Reply::TimedOutAnsweredLate
                                                  ? fmt::format("timeout after {} ms", kTimeoutMs)
                                                  : fmt::format("timeout after {} ms pending", kPendingBound.count());
            RC_ASSERT(report.ends_with(given_up_text));
            sut.owed_from = slave.received_commands().size();
            sut.owed_never = applied == Reply::GivenUpNeverAnswered;
            sut.owed_size = command == xcp_command::kUpload ? 5 : 1;
        }
        check_invariants(sut, m, from);
    }
    // A tune of an object the master does not apply is refused, naming it,
    // and the slave's memory stays as it was.
    void run_on_object(const Model& m, Sut& sut) const {
        const Object object = object_of(target);
        const auto before = memory_of(sut.rig.slave());
        const std::size_t from = sut.rig.events().size();
        const bool connected = m.connected && !m.reset && in_session(worker_end(sut.rig.events())) && !sut.owed_from;
        run_step(sut, XcpRequest{XcpRequest::WriteValue{calibration_symbol_id(object.address, object.name), "5", false}});
        std::vector<std::string> reports;
        for (std::size_t i = from; i < sut.rig.events().size(); ++i) {
            const auto& body = sut.rig.events()[i].body;
            RC_ASSERT(!std::holds_alternative<XcpEvent::TuneWritten>(body));
            if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&body); f && !is_marker(f->variable_id)) reports.push_back(f->error);
        }
        RC_ASSERT(reports.size() == 1u);
        if (connected) RC_ASSERT(reports.front().find(object.name) != std::string::npos);
        // An object the file codes otherwise than the ECU is refused for its order, naming it.
        if (connected && target != Target::OtherSpace && sut.slave.other_byte_order) {
            RC_ASSERT(reports.front() ==
                      fmt::format("{} (MSB_LAST) is coded in another byte order than the ECU's and is not tuned.", object.name));
        }
        RC_ASSERT(memory_of(sut.rig.slave()) == before);
        check_invariants(sut, m, from);
    }
    // A tune of the object the file codes MSB_FIRST: written in that order
    // when the ECU codes it so, else refused for its order, naming it.
    void run_on_ordered(const Model& m, Sut& sut) const {
        auto& slave = sut.rig.slave();
        const auto before = memory_of(slave);
        const std::size_t from = sut.rig.events().size();
        // A copy lagging on the road since the tune before is out of reach, as for the parameter's tune.
        const bool connected =
            m.connected && !m.reset && in_session(worker_end(sut.rig.events())) && !sut.owed_from && !slave.copy_on_road();
        const auto value = static_cast<std::uint16_t>(sut.next_value++);
        run_step(sut, XcpRequest{XcpRequest::WriteValue{calibration_symbol_id(kOrdered, "k_ordered"), std::to_string(value), false}});
        std::vector<std::string> reports;
        for (std::size_t i = from; i < sut.rig.events().size(); ++i) {
            const auto& body = sut.rig.events()[i].body;
            if (std::holds_alternative<XcpEvent::TuneWritten>(body)) {
                RC_ASSERT(sut.slave.other_byte_order);
                auto expected = before;
                const std::size_t at = 2 + 4 + (kOrdered - kObjects);
                expected[at] = static_cast<std::uint8_t>(value >> 8);
                expected[at + 1] = static_cast<std::uint8_t>(value);
                RC_ASSERT(memory_of(slave) == expected);
                reports.emplace_back("written");
            }
            if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&body); f && !is_marker(f->variable_id)) reports.push_back(f->error);
            if (const auto* f = std::get_if<XcpEvent::TuneReadBackFailed>(&body)) reports.push_back("read-back: " + f->error);
        }
        RC_ASSERT(reports.size() == 1u);
        if (reports.front() != "written") RC_ASSERT(memory_of(slave) == before);
        if (connected) {
            RC_ASSERT(reports.front() == (sut.slave.other_byte_order
                                              ? std::string("written")
                                              : std::string("k_ordered (MSB_FIRST) is coded in another byte order than the ECU's and is not tuned.")));
        }
        check_invariants(sut, m, from);
    }
    // A reply the frame's length cannot tell from the next command's answer,
    // coming while that command is sent: without capture times a padded
    // duplicate or stray of SET_MTA or DOWNLOAD may still answer the
    // read-back's UPLOAD, and a copy lagging on the road the next command.
    [[nodiscard]] std::size_t passed_of() const { return command == xcp_command::kSetMta ? passed : 0; }
    // What no master can tell by order: a late answer behind a copy lagging
    // on the road (may_answer_late), and, without capture times, a lagging
    // copy, or a padded duplicate or stray of SET_MTA's or DOWNLOAD's answer.
    [[nodiscard]] bool out_of_reach(const Slave& slave, bool late_in_reach) const {
        if (!late_in_reach && (!answered_in_time(reply) || reply == Reply::Pending)) return true;
        if (slave.routed) return false;
        if (reply == Reply::DuplicatedLagging) return true;
        return slave.padded && (reply == Reply::Duplicated || reply == Reply::StrayAhead) && command != xcp_command::kUpload;
    }
    void show(std::ostream& os) const override {
        if (target != Target::Gain) {
            os << "Tune of " << object_of(target).name;
            return;
        }
        os << "Tune (" << reply_name(reply) << " reply to 0x" << std::hex << int{command} << std::dec;
        if (reply == Reply::Pending) os << ", " << pending << " pending";
        const bool copied = reply == Reply::Duplicated || reply == Reply::DuplicatedLagging || reply == Reply::GatewayCopy;
        if (passed_of() > 0 && copied) os << ", the read-back's";
        if (reply == Reply::Refused || reply == Reply::RefusedLate) os << ", error 0x" << std::hex << int{refusal} << std::dec;
        os << ")";
    }
};

struct StartDaq : rc::state::Command<Model, Sut> {
    void run(const Model& m, Sut& sut) const override {
        const std::size_t from = sut.rig.events().size();
        run_step(sut, XcpRequest{XcpRequest::StartDaq{}});
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "StartDaq"; }
};

struct StopDaq : rc::state::Command<Model, Sut> {
    void run(const Model& m, Sut& sut) const override {
        const std::size_t from = sut.rig.events().size();
        const bool owed = sut.owed_from.has_value();
        run_step(sut, XcpRequest{XcpRequest::StopDaq{}});
        after_ending_step(sut, owed);
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "StopDaq"; }
};

// What the Disconnect's ECU answers after the time-out: nothing, the
// DISCONNECT, or the DAQ stop ahead of it (DAQ running).
enum class LateAnswer : std::uint8_t { None, Disconnect, DaqStop };

struct Disconnect : rc::state::Command<Model, Sut> {
    // The ECU answers after the time-out: the window ends its worker (the
    // session failed, or disconnected), and the answer, when it comes before
    // the next Connect, is kept off the scripts' road. With a second ECU on
    // the bus, the answer waits until that ECU's session connected.
    LateAnswer late_answer = *rc::gen::weightedElement<LateAnswer>({{6, LateAnswer::None}, {2, LateAnswer::Disconnect}, {2, LateAnswer::DaqStop}});

    void apply(Model& m) const override { m.connected = false; }
    void run(const Model& m, Sut& sut) const override {
        const std::size_t from = sut.rig.events().size();
        auto& slave = sut.rig.slave();
        const WorkerEnd end = worker_end(sut.rig.events());
        const bool live = m.connected && !m.reset && in_session(end);
        const bool daq_running = live && end.state == State::DaqRunning && slave.daq_running();
        const LateAnswer late = live && may_answer_late(slave) && (late_answer == LateAnswer::Disconnect || (late_answer == LateAnswer::DaqStop && daq_running))
                                    ? late_answer
                                    : LateAnswer::None;
        const std::uint8_t code = late == LateAnswer::DaqStop ? xcp_command::kStartStopSynch : xcp_command::kDisconnect;
        const std::uint8_t late_error = late == LateAnswer::DaqStop ? kErrGeneric : kErrCmdSyntax;
        if (late != LateAnswer::None) {
            slave.refuse_next(code, late_error);
            if (sut.slave.second_ecu) {
                slave.hold_next_until_released(code);
            } else {
                slave.delay_next(code, late == LateAnswer::DaqStop ? kStopAnswerAfter : kDisconnectAnswerAfter);
            }
        }
        const auto late_answers = [&] {
            const auto recorded = sut.rig.captured();
            return std::ranges::count_if(recorded, [&](const CanFrame& f) {
                return f.id == 0x7E8 && f.data().size() >= 2 && f.data()[0] == 0xFE && f.data()[1] == late_error;
            });
        };
        const auto recorded_before = late_answers();
        const bool owed = sut.owed_from.has_value();
        run_step(sut, XcpRequest{XcpRequest::Disconnect{}});
        after_ending_step(sut, owed);
        if (late != LateAnswer::None) {
            // As the window does with a session that failed (or disconnected, the answer of a command
            // given up taken for the DISCONNECT's): its worker ends, and the next Connect starts another.
            sut.rig.end_session();
            if (sut.slave.second_ecu) connect_second_ecu(sut);
            const auto answered = [&] { return late_answers() > recorded_before; };
            // The late answer is recorded (and, checked below, reaches no script).
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!answered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
            RC_ASSERT(answered());
            // The DISCONNECT went while the stop's answer was owed, as an ending command may.
            if (late == LateAnswer::DaqStop) slave.count_outstanding_afresh();
            if (sut.slave.second_ecu) sut.rig.end_other_session(second_session().id);
            sut.rig.start_session();
            sut.rig.handle().bound_pending_wait(kPendingBound);
            sut.duplicates = 0;
        }
        check_invariants(sut, m, from);
        if (!m.reset && m.connected) RC_ASSERT(!slave.daq_running());
    }
    // The second ECU's session starts on the bus and connects; then the
    // answers the first ECU held go.
    static void connect_second_ecu(Sut& sut) {
        XcpRuntimeHandle* second = sut.rig.start_other_session(second_session());
        RC_ASSERT(second != nullptr);
        RC_ASSERT(second->send(XcpRequest{XcpRequest::Connect{}}).has_value());
        std::vector<XcpEvent> events;
        const auto connected = [&] {
            return std::ranges::any_of(events, [](const XcpEvent& e) {
                const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body);
                return changed && changed->state == State::Connected;
            });
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!connected() && std::chrono::steady_clock::now() < deadline) {
            second->take_events(events);
            std::this_thread::sleep_for(2ms);
        }
        RC_ASSERT(connected());
        sut.rig.backend().release_held();
    }
    void show(std::ostream& os) const override {
        switch (late_answer) {
            case LateAnswer::None: os << "Disconnect"; break;
            case LateAnswer::Disconnect: os << "Disconnect (answered after the time-out)"; break;
            case LateAnswer::DaqStop: os << "Disconnect (its DAQ stop, if DAQ runs, answered after the time-out)"; break;
        }
    }
};

struct ResetEcu : rc::state::Command<Model, Sut> {
    void checkPreconditions(const Model& m) const override { RC_PRE(m.connected && !m.reset); }
    void apply(Model& m) const override { m.reset = true; }
    void run(const Model&, Sut& sut) const override { sut.rig.slave().reset(); }
    void show(std::ostream& os) const override { os << "ResetEcu"; }
};

// A frame from before the next command, already on its way: a positive reply
// of the read-back's length (a second master's) and an overload event.
struct StrayBefore : rc::state::Command<Model, Sut> {
    void run(const Model& m, Sut& sut) const override {
        const std::uint64_t routed = sut.rig.routed();
        const std::vector<std::uint8_t> stray = {0xFF, 0x00, 0x00, 0x00, 0x00};
        const bool strays = !may_pass_for_owed_answer(sut, stray.size());
        if (strays) sut.rig.backend().inject(new_can_frame(0x7E8, stray, 1));
        sut.rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x06}, 1));
        RC_ASSERT(sut.rig.wait_for_routed(routed + (strays ? 2 : 1)));
        const std::size_t from = sut.rig.events().size();
        run_step(sut, std::nullopt);
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "StrayBefore"; }
};

// The worker is held up (its event queue full, nobody taking events) while
// replies no command awaits (a second master's) and, while DAQ runs, DAQ
// frames fill its tap past its room. Every frame offered is a sample, a
// reply passed over, or a drop, counted; the places kept for awaited answers
// are none of theirs.
struct TapFills {
    std::size_t beyond = *rc::gen::inRange<std::size_t>(1, 200);
    bool daq_frames = *rc::gen::arbitrary<bool>();
};
struct FillTap : rc::state::Command<Model, Sut> {
    TapFills fill;
    void run(const Model& m, Sut& sut) const override {
        auto& rig = sut.rig;
        const std::size_t from = rig.events().size();
        const std::uint64_t dropped = rig.handle().dropped_frames();
        const std::uint64_t passed_over = rig.handle().replies_passed_over();
        // Refusals of tunes of an unknown variable, sent without a word on the bus, fill the event queue.
        for (std::size_t i = 0; i <= kXcpEventCapacity; ++i) rig.send(XcpRequest{XcpRequest::WriteValue{"9999:hold", "1", false}});
        const std::uint64_t routed = rig.routed();
        const std::size_t offered = kXcpFrameTapCapacity - kXcpTapReservedForReplies + fill.beyond;
        const bool daq = fill.daq_frames && rig.slave().daq_running() && !m.reset;
        const bool strays = !may_pass_for_owed_answer(sut, 2);
        std::size_t sent = 0;
        while (sent < offered) {
            const std::size_t pumped = daq && (sent % 2 == 0 || !strays) ? rig.backend().pump(0, sent + 1) : 0;
            sent += pumped;
            if (pumped > 0) continue;
            if (!strays) break;
            rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFF, 0x00}, 1));
            ++sent;
        }
        RC_ASSERT(rig.wait_for_routed(routed + sent));
        // The events taken, the worker goes on and, between requests, takes what its tap holds.
        const auto accounted = [&] {
            rig.take_events();
            return rig.handle().dropped_frames() - dropped + rig.handle().replies_passed_over() - passed_over +
                   samples_in(rig.events(), from);
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (accounted() < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        run_step(sut, std::nullopt);
        const std::uint64_t drops = rig.handle().dropped_frames() - dropped;
        // No more than the tap's room was taken (a reserved place goes to a reply only while one
        // is owed, a command's given up), and every frame is a sample, a reply passed over or a drop.
        RC_ASSERT(drops + kXcpFrameTapCapacity >= sent);
        RC_ASSERT(accounted() == sent);
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override {
        os << "FillTap (" << fill.beyond << " frames beyond its room" << (fill.daq_frames ? ", DAQ frames among them" : "") << ")";
    }
};

void one_sequence() {
    Slave slave{*rc::gen::arbitrary<bool>(), *rc::gen::weightedElement<bool>({{4, true}, {1, false}}), *rc::gen::arbitrary<bool>()};
    slave.slcan = slave.routed && *rc::gen::arbitrary<bool>();
    slave.synch_overtakes = *rc::gen::arbitrary<bool>();
    slave.copies = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
    slave.other_byte_order = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
    slave.masked_measurement = *rc::gen::arbitrary<bool>();
    slave.second_ecu = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
    // A gateway that copies answers pads them as the ECU does.
    slave.padded = slave.padded || slave.copies;
    RC_TAG(slave.padded ? "padded" : "unpadded", slave.knows_synch ? "SYNCH" : "no SYNCH",
           slave.slcan ? "SLCAN-stamped" : slave.routed ? "routed" : "tapped", slave.copies ? "every answer copied" : "answered once",
           slave.other_byte_order ? "the other byte order" : "the file's byte order", slave.second_ecu ? "a second ECU" : "one ECU");
    Sut sut(slave);
    Model model;
    rc::state::check(model, sut,
                     rc::state::gen::execOneOfWithArgs<Connect, Connect, Tune, Tune, Tune, Tune, StartDaq, StopDaq, Disconnect,
                                                       ResetEcu, StrayBefore, FillTap>());
    sut.rig.shutdown();
}

TEST(XcpMasterModel, RandomEcuBehaviourKeepsEveryInvariant) {
    rc::detail::TestParams params;
    params.maxSuccess = kRuns;
    params.maxSize = 12;
    params.seed = kFixedSeed;
    if (const char* runs = std::getenv("NARVO_XCP_MODEL_RUNS")) {
        params.maxSuccess = std::max(1, std::atoi(runs));
        params.seed = std::random_device{}();
    }
    if (const char* seed = std::getenv("NARVO_XCP_MODEL_SEED")) params.seed = std::strtoull(seed, nullptr, 10);
    rc::detail::TestMetadata metadata;
    metadata.id = "XcpMasterModel/RandomEcuBehaviourKeepsEveryInvariant";
    const auto result = rc::detail::checkTestable(&one_sequence, metadata, params);
    if (!result.is<rc::detail::SuccessResult>()) {
        std::ostringstream text;
        rc::detail::printResultMessage(result, text);
        FAIL() << "seed " << params.seed << ": " << text.str();
    }
}

}  // namespace
}  // namespace narvo::xcp_model
