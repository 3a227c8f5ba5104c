// A model-based test of the XCP master: random sequences of requests
// (connect, tunes with their read-back, DAQ start and stop, Disconnect) drive
// the real worker against our slave, whose every reply is drawn from what
// ECUs and gateways do: on time, held until the next command, held and let
// go at the next step, duplicated, announced pending up to twelve times,
// refused, with a stray ahead of it or event packets around it, padded to
// the frame, a slave without SYNCH, a reset. Each step ends on the worker's
// answer to a marker request queued behind it (a tune of an unknown
// variable), so the test follows the worker's order, never the clock. A
// sequence runs either as the window with a capture (frames carry capture
// times and reach the worker late through the capture routes, exact or as a
// serial adapter on a loaded bus stamps them) or without;
// without capture times, a padded duplicate or stray of SET_MTA's or
// DOWNLOAD's answer, and a copy lagging on the road, are left out: while the
// road still carries it, its length cannot tell it from the next answer.
//
// After every step it holds:
//  - at most one command other than a SYNCH was outstanding at the slave;
//  - each tune's outcome comes from its own answers: a read-back value is
//    what the slave holds, a refusal names the error the slave gave one of
//    the tune's commands, ERR_CMD_SYNCH answers nothing but a SYNCH, and a
//    tune whose answers all came is written;
//  - "written" only when the slave holds the value;
//  - no frame was dropped (the tap never fills here), and each duplicated
//    reply was counted as passed over;
//  - the session's state matches the slave's (DAQ running or not).
//
// CI runs kRuns sequences from a fixed seed; NARVO_XCP_MODEL_RUNS asks for
// another number of them from a fresh seed, which a failure prints.
#include "xcp/worker.hpp"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "support/xcp_rig.hpp"
#include "xcp/commands.hpp"

namespace narvo::xcp_model {
namespace {

using namespace std::chrono_literals;
using testing::XcpRig;
using State = XcpConnectionState;

constexpr int kRuns = 200;
constexpr std::uint64_t kFixedSeed = 0x5EED'0102;
// Long beside a reply the slave sends at once; held replies cost one each.
constexpr std::uint64_t kTimeoutMs = 500;
constexpr std::uint32_t kGain = 0x2000;
const std::string kMarker = "9999:none";

constexpr std::uint8_t kErrCmdUnknown = 0x20;
constexpr std::uint8_t kErrOutOfRange = 0x22;
constexpr std::uint8_t kErrAccessLocked = 0x25;


// How the slave answers one command of a tune.
enum class Reply : std::uint8_t {
    OnTime,
    HeldUntilNextCommand,  // after the time-out, ahead of the next command's answer
    HeldUntilNextStep,     // after the time-out, let go when the next step begins
    Duplicated,
    DuplicatedLagging,     // the copy reaches the worker only with the next command's answers
    Pending,               // EV_CMD_PENDING `pending` times first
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
        case Reply::Pending: return "pending";
        case Reply::Refused: return "refused";
        case Reply::RefusedLate: return "refused late";
        case Reply::StrayAhead: return "a stray ahead";
        default: return "overload events around";
    }
}

bool answered_in_time(Reply reply) {
    return reply != Reply::HeldUntilNextCommand && reply != Reply::HeldUntilNextStep && reply != Reply::RefusedLate;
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
};

struct Model {
    bool connected = false;  // the worker is connected (or further)
    bool reset = false;      // the ECU restarted since: what the worker says is no longer foreseen
};

struct Sut {
    explicit Sut(const Slave& s)
        : slave(s), rig(config(s), testing::measured_and_tuned_session(std::chrono::milliseconds(kTimeoutMs)), s.routed, s.slcan) {}
    static testing::XcpSlaveConfig config(const Slave& s) {
        testing::XcpSlaveConfig c;
        c.events = {{"10ms", 10, 6}};
        c.regions = {{0x1000, {0x34, 0x12}, true}, {kGain, std::vector<std::uint8_t>(4, 0), true}};
        c.pad_replies = s.padded;
        c.knows_synch = s.knows_synch;
        c.load_after_replies = s.slcan;
        return c;
    }
    Slave slave;
    XcpRig rig;
    std::uint32_t next_value = 0x0101'0000;
    std::uint64_t duplicates = 0;
};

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

// Sends the request, then the marker, and takes events until the marker's refusal.
void run_step(Sut& sut, std::optional<XcpRequest> request) {
    if (request) sut.rig.send(std::move(*request));
    sut.rig.send(XcpRequest{XcpRequest::WriteValue{kMarker, "1", false}});
    const bool done = sut.rig.wait_for(
        [](const XcpEvent& e) {
            const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&e.body);
            return f && f->variable_id == kMarker;
        },
        60s);
    RC_ASSERT(done);
}

// What holds after every step, whatever the replies were.
void check_invariants(Sut& sut, const Model& model, std::size_t from) {
    auto& rig = sut.rig;
    RC_ASSERT(rig.slave().most_outstanding() <= 1u);
    RC_ASSERT(rig.handle().dropped_frames() == 0u);
    RC_ASSERT(rig.handle().replies_passed_over() >= sut.duplicates);
    for (const auto& text : all_texts(rig.events(), from)) RC_ASSERT(text.find("ERR_CMD_SYNCH") == std::string::npos);
    const WorkerEnd end = worker_end(rig.events());
    if (!end.failed && !model.reset && end.state) {
        RC_ASSERT((*end.state == State::DaqRunning) == rig.slave().daq_running());
    }
}

std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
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
        if (!m.connected) RC_ASSERT(end.state == State::Connected && !end.failed);
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "Connect"; }
};

struct Tune : rc::state::Command<Model, Sut> {
    std::uint8_t command = *rc::gen::element(xcp_command::kSetMta, xcp_command::kDownload, xcp_command::kUpload);
    Reply reply = *rc::gen::weightedElement<Reply>({{6, Reply::OnTime},
                                                    {1, Reply::HeldUntilNextCommand},
                                                    {1, Reply::HeldUntilNextStep},
                                                    {2, Reply::Duplicated},
                                                    {2, Reply::DuplicatedLagging},
                                                    {2, Reply::Pending},
                                                    {2, Reply::Refused},
                                                    {1, Reply::RefusedLate},
                                                    {2, Reply::StrayAhead},
                                                    {2, Reply::OverloadAround}});
    std::size_t pending = *rc::gen::inRange<std::size_t>(1, 13);
    std::uint8_t refusal = *rc::gen::element(kErrCmdUnknown, kErrOutOfRange, kErrAccessLocked);
    // Of a tune's two SET_MTA commands, the read-back's (1) or the write's (0).
    std::size_t passed = *rc::gen::inRange<std::size_t>(0, 2);

    void run(const Model& m, Sut& sut) const override {
        auto& slave = sut.rig.slave();
        const std::uint32_t value = sut.next_value++;
        const bool live = m.connected && !m.reset;
        // The switches wait for the next command of their code: only a tune that reaches the slave sets them.
        switch (live && !out_of_reach(sut.slave) ? reply : Reply::OnTime) {
            case Reply::OnTime: break;
            case Reply::HeldUntilNextCommand: slave.hold_next_until_another_command(command); break;
            case Reply::HeldUntilNextStep: slave.hold_next_until_released(command); break;
            case Reply::Duplicated: slave.duplicate_next(command, false, passed_of()); break;
            case Reply::DuplicatedLagging: slave.duplicate_next(command, true, passed_of()); break;
            case Reply::Pending: slave.announce_pending_next(command, pending, 1ms); break;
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
        run_step(sut, XcpRequest{XcpRequest::WriteValue{"2000:gain", std::to_string(value), false}});
        if (reply == Reply::HeldUntilNextStep) sut.rig.backend().release_held();
        const auto& events = sut.rig.events();
        const auto held = slave.read_memory(kGain, 4);
        std::vector<std::string> reports;
        for (std::size_t i = from; i < events.size(); ++i) {
            const auto& body = events[i].body;
            if (const auto* r = std::get_if<XcpEvent::TuneReadBack>(&body)) {
                // Read back from the slave's own answer: what it holds now.
                RC_ASSERT(std::get<std::uint64_t>(r->value) == std::uint64_t{held[0]} + (std::uint64_t{held[1]} << 8) +
                                                                    (std::uint64_t{held[2]} << 16) + (std::uint64_t{held[3]} << 24));
            }
            if (std::holds_alternative<XcpEvent::TuneWritten>(body)) {
                RC_ASSERT(held == le32(value));
                reports.emplace_back("written");
            }
            if (const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&body); f && f->variable_id != kMarker) reports.push_back(f->error);
            if (const auto* f = std::get_if<XcpEvent::TuneReadBackFailed>(&body)) reports.push_back("read-back: " + f->error);
        }
        RC_ASSERT(reports.size() == 1u);
        const std::string& report = reports.front();
        if (report.starts_with("XCP command rejected: ")) {
            RC_ASSERT(reply == Reply::Refused);
            RC_ASSERT(report == fmt::format("XCP command rejected: {}.", xcp_error_name(refusal)));
        }
        // A lagging copy of the tune's last answer reaches the worker only with a later command's.
        const bool duplicated = reply == Reply::Duplicated || (reply == Reply::DuplicatedLagging && command != xcp_command::kUpload);
        if (duplicated && live && !out_of_reach(sut.slave) && report == "written") ++sut.duplicates;
        // Every answer came, each in its turn: the tune is written, unless refused.
        if (live && answered_in_time(reply) && reply != Reply::Refused) RC_ASSERT(report == "written");
        check_invariants(sut, m, from);
    }
    // A reply the frame's length cannot tell from the next command's answer,
    // coming while that command is sent: without capture times a padded
    // duplicate or stray of SET_MTA or DOWNLOAD may still answer the
    // read-back's UPLOAD, and a copy lagging on the road the next command.
    [[nodiscard]] std::size_t passed_of() const { return command == xcp_command::kSetMta ? passed : 0; }
    [[nodiscard]] bool out_of_reach(const Slave& slave) const {
        if (slave.routed) return false;
        if (reply == Reply::DuplicatedLagging) return true;
        return slave.padded && (reply == Reply::Duplicated || reply == Reply::StrayAhead) && command != xcp_command::kUpload;
    }
    void show(std::ostream& os) const override {
        os << "Tune (" << reply_name(reply) << " reply to 0x" << std::hex << int{command} << std::dec;
        if (reply == Reply::Pending) os << ", " << pending << " pending";
        if (passed_of() > 0 && (reply == Reply::Duplicated || reply == Reply::DuplicatedLagging)) os << ", the read-back's";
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
        run_step(sut, XcpRequest{XcpRequest::StopDaq{}});
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "StopDaq"; }
};

struct Disconnect : rc::state::Command<Model, Sut> {
    void apply(Model& m) const override { m.connected = false; }
    void run(const Model& m, Sut& sut) const override {
        const std::size_t from = sut.rig.events().size();
        run_step(sut, XcpRequest{XcpRequest::Disconnect{}});
        check_invariants(sut, m, from);
        if (!m.reset && m.connected) RC_ASSERT(!sut.rig.slave().daq_running());
    }
    void show(std::ostream& os) const override { os << "Disconnect"; }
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
        sut.rig.backend().inject(new_can_frame(0x7E8, stray, 1));
        sut.rig.backend().inject(new_can_frame(0x7E8, std::vector<std::uint8_t>{0xFD, 0x06}, 1));
        RC_ASSERT(sut.rig.wait_for_routed(routed + 2));
        const std::size_t from = sut.rig.events().size();
        run_step(sut, std::nullopt);
        check_invariants(sut, m, from);
    }
    void show(std::ostream& os) const override { os << "StrayBefore"; }
};

void one_sequence() {
    Slave slave{*rc::gen::arbitrary<bool>(), *rc::gen::weightedElement<bool>({{4, true}, {1, false}}), *rc::gen::arbitrary<bool>()};
    slave.slcan = slave.routed && *rc::gen::arbitrary<bool>();
    RC_TAG(slave.padded ? "padded" : "unpadded", slave.knows_synch ? "SYNCH" : "no SYNCH",
           slave.slcan ? "SLCAN-stamped" : slave.routed ? "routed" : "tapped");
    Sut sut(slave);
    Model model;
    rc::state::check(model, sut,
                     rc::state::gen::execOneOfWithArgs<Connect, Connect, Tune, Tune, Tune, Tune, StartDaq, StopDaq, Disconnect,
                                                       ResetEcu, StrayBefore>());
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
