/*
 * Puts an XCP master and a simulated slave on one bus and lets a test drive and watch both. Frames
 * from the slave's back end go over a channel to the router thread, which may stamp them, delivers
 * them to the capture routes if there are any, asks the sessions for a verdict and files them in
 * the captured lists. runtimes_mutex_ keeps those verdicts apart from sessions started or stopped
 * later, and captured_mutex_ guards the two lists. events_ has no lock, so the methods touching it
 * belong on one test thread.
 */
#include "support/xcp_rig.hpp"

#include <gtest/gtest.h>

#include "hardware/slcan/protocol.hpp"
#include "hardware/slcan/receiver.hpp"
#include "measure/capture_aligner.hpp"

namespace narvo::testing {

namespace {

// The capture stage of a serial adapter: a read's frames stamped over the
// time its lines took, then aligned to the capture clock.
class SlcanStamping {
public:
    explicit SlcanStamping(std::chrono::steady_clock::time_point origin) : origin_(origin), aligner_(settings(origin)) {}

    void stamp(std::vector<CanFrame>& batch) {
        std::uint64_t bytes = 0;
        // The added byte is the carriage return that ends a line, which the command itself lacks.
        // A standard frame with 8 data bytes takes 1 + 3 + 1 + 16 = 21 characters, so 22 bytes on
        // the line.
        for (const CanFrame& frame : batch) bytes += slcan_transmit_command(frame).size() + 1;
        const auto now_us = [this] {
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count());
        };
        assign_slcan_batch_timestamps(batch, now_us(), bytes, 115'200, last_timestamp_, now_us);
        // The aligner works on the frame in place and returns false for one to be dropped, so the
        // batch can come back shorter, even empty.
        std::erase_if(batch, [this](CanFrame& frame) { return !aligner_.process(frame); });
    }

private:
    // Each call makes its own gate, flag and counters, so nothing learned in one rig carries over
    // to the next.
    static CaptureAlignerSettings settings(std::chrono::steady_clock::time_point origin) {
        CaptureAlignerSettings s;
        s.clock_origin = origin;
        s.timestamp_gate = std::make_shared<std::atomic<std::uint64_t>>((std::uint64_t{1} << 1) | kTimestampGateLearning);
        s.capture_enabled = std::make_shared<std::atomic<bool>>(true);
        s.suppressed_events = std::make_shared<std::atomic<std::uint64_t>>(0);
        s.statistics = std::make_shared<CaptureStatistics>();
        s.hardware_type = HardwareType::UsbCom;
        return s;
    }
    std::chrono::steady_clock::time_point origin_;
    CaptureAligner aligner_;
    std::uint64_t last_timestamp_ = 0;
};

}  // namespace

XcpRig::XcpRig(XcpSlaveConfig slave, XcpSession session, bool routed, bool slcan_stamped)
    : slave_(std::make_shared<XcpSlave>(std::move(slave))), session_(std::move(session)) {
    auto backend = std::make_unique<XcpSlaveBackend>(slave_);
    // Ownership moves to locked_ below; the raw pointer stays usable for as long as locked_ holds
    // the back end.
    backend_ = backend.get();
    locked_ = std::make_shared<LockedBackend>();
    locked_->backend = std::move(backend);
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    (void)backend_->open(std::move(sender));
    std::optional<SlcanStamping> stamping;
    // Without `routed`, routes_ stays null and `slcan_stamped` has no effect. With it, one origin
    // serves both the routes and whichever side stamps the frames, so their times are comparable.
    if (routed) {
        routes_ = std::make_shared<CaptureRoutes>();
        const auto origin = std::chrono::steady_clock::now();
        routes_->set_clock_origin(origin);
        if (slcan_stamped) stamping.emplace(origin);
        else backend_->stamp_capture_times(origin);
    }
    // No lock is needed here, since the router thread does not exist yet.
    const auto started = runtimes_.start(session_, locked_, routes_);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    hurry_copies_into_quiet(runtimes_.find(session_.id));
    router_ = std::jthread([this, frames = std::move(receiver), stamping = std::move(stamping)](std::stop_token stop) mutable {
        std::vector<CanFrame> batch;
        while (!stop.stop_requested()) {
            // The back end's close ends the wait: shutdown() requests the stop first.
            auto first = frames.recv_timeout(std::chrono::seconds(1));
            if (!first) continue;
            batch.clear();
            batch.push_back(std::move(*first));
            // A serial read takes what has come meanwhile, as one batch.
            if (stamping) {
                frames.try_recv_all(batch);
                stamping->stamp(batch);
            }
            const std::size_t taken = batch.size();
            // The destructor runs at the end of this pass, after the loop below, so carried_ rises
            // only once the batch's frames have been delivered and judged.
            const struct Carried {
                std::atomic<std::uint64_t>& carried;
                std::size_t count;
                ~Carried() { carried.fetch_add(count); }
            } carried{carried_, taken};
            for (CanFrame& frame : batch) {
                if (routes_) routes_->deliver(frame);
                TapVerdict verdict = TapVerdict::Pass;
                {
                    // Held for the verdict alone, so a session can be started or stopped between
                    // two frames.
                    std::lock_guard lock(runtimes_mutex_);
                    verdict = runtimes_.live_verdict(frame);
                }
                // Take keeps the frame out of both lists, Pass puts it in both, and any other
                // verdict puts it in captured_ only.
                if (verdict != TapVerdict::Take) {
                    std::lock_guard lock(captured_mutex_);
                    if (verdict == TapVerdict::Pass) scripts_road_.push_back(frame);
                    captured_.push_back(std::move(frame));
                }
                // Counted after the frame is filed: once wait_for_routed(5) returns true,
                // captured() already holds those of the first five that were kept.
                routed_.fetch_add(1);
            }
        }
    });
}

// The router must be joined here: router_ is declared before the counters, captured_mutex_ and the
// lists, so its own destructor would join only after those were destroyed.
XcpRig::~XcpRig() { shutdown(); }

// The callback sits on the handle, so it has to be set again for each worker started. It holds the
// quiet up until carried_ reaches the count the back end gives, or for 10 seconds at most. A null
// handle, as after a failed start, is passed over.
void XcpRig::hurry_copies_into_quiet(XcpRuntimeHandle* handle) {
    if (!handle) return;
    handle->on_quiet_begun([this] {
        const std::uint64_t on_bus = backend_->hurry_copies();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (carried_.load() < on_bus && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
}

// Runs once; the destructor's call after an explicit one returns at once. The worker ends while
// the router still runs, because a quiet just begun waits for the router to carry frames. After
// end_session there is no handle, and only the back end and router are left to end.
void XcpRig::shutdown() {
    if (ended_) return;
    ended_ = true;
    if (XcpRuntimeHandle* handle = runtimes_.find(session_.id)) {
        handle->take_events(events_);
        for (auto& event : handle->shutdown()) events_.push_back(std::move(event));
    }
    router_.request_stop();
    backend_->close();
    if (router_.joinable()) router_.join();
}

// Needs a live session, since handle() dereferences what find returns. The worker is ended before
// the lock is taken, so the router can go on giving verdicts meanwhile; only the removal from
// runtimes_ excludes it.
void XcpRig::end_session() {
    handle().take_events(events_);
    for (auto& event : handle().shutdown()) events_.push_back(std::move(event));
    std::lock_guard lock(runtimes_mutex_);
    runtimes_.stop(session_.id);
}

// The new worker gets the same back end and routes, and events_ and the captured lists go on from
// where they were.
void XcpRig::start_session() {
    std::lock_guard lock(runtimes_mutex_);
    const auto started = runtimes_.start(session_, locked_, routes_);
    ASSERT_TRUE(started.has_value()) << started.error();
    hurry_copies_into_quiet(runtimes_.find(session_.id));
}

// The handle returned remains owned by runtimes_, and its events have to be taken from it
// directly, as take_events() reads the rig's own session only.
XcpRuntimeHandle* XcpRig::start_other_session(const XcpSession& session) {
    std::lock_guard lock(runtimes_mutex_);
    const auto started = runtimes_.start(session, locked_, routes_);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    hurry_copies_into_quiet(runtimes_.find(session.id));
    return runtimes_.find(session.id);
}

void XcpRig::end_other_session(const std::string& session_id) {
    std::lock_guard lock(runtimes_mutex_);
    runtimes_.stop(session_id);
}

void XcpRig::send(XcpRequest request) {
    const auto sent = handle().send(std::move(request));
    // Taken before the assertion, so that its message can name the failures that made the worker
    // refuse. The assertion leaves only this method; the caller runs on.
    if (!sent) handle().take_events(events_);
    ASSERT_TRUE(sent.has_value()) << sent.error() << " The worker's failures: " << ::testing::PrintToString(failures(events_));
}

void XcpRig::take_events() { handle().take_events(events_); }

bool XcpRig::wait_for(const std::function<bool(const XcpEvent&)>& matches, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Events taken earlier are not looked at again. If one take brings three events and the first
    // matches, the other two are already in events_ and the next wait starts behind them; look for
    // those in events().
    std::size_t seen = events_.size();
    while (true) {
        handle().take_events(events_);
        for (; seen < events_.size(); ++seen) {
            if (matches(events_[seen])) return true;
        }
        // Checked after a take, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool XcpRig::wait_for_routed(std::uint64_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (routed_.load() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for a change event, not for the present state: a session already in `state` before the
// call times out unless it enters it anew.
bool XcpRig::wait_for_state(XcpConnectionState state, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const XcpEvent& e) {
            const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body);
            return changed && changed->state == state;
        },
        timeout);
}

std::vector<CanFrame> XcpRig::captured() {
    // The router may be appending, so the caller gets a copy made under the lock.
    std::lock_guard lock(captured_mutex_);
    return captured_;
}

std::vector<CanFrame> XcpRig::scripts_road() {
    std::lock_guard lock(captured_mutex_);
    return scripts_road_;
}

// Like the two functions below, keeps the order of the events and passes over other kinds, so the
// result can be shorter than `events`.
std::vector<std::string> status_texts(const std::vector<XcpEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (const auto* s = std::get_if<XcpEvent::Status>(&e.body)) out.push_back(s->text);
    }
    return out;
}

std::vector<std::string> failures(const std::vector<XcpEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (const auto* f = std::get_if<XcpEvent::Failed>(&e.body)) out.push_back(f->error);
    }
    return out;
}

std::vector<std::uint8_t> traffic_commands(const std::vector<XcpEvent>& events) {
    std::vector<std::uint8_t> out;
    for (const auto& e : events) {
        if (const auto* t = std::get_if<XcpEvent::Traffic>(&e.body)) out.push_back(t->frame.data()[0]);
    }
    return out;
}

std::string slcan_lines(const std::vector<CanFrame>& frames) {
    std::string out;
    for (const auto& frame : frames) out += slcan_transmit_command(frame) + "\r";
    return out;
}

FakeSlcanAdapter::Reply slave_behind_slcan(std::shared_ptr<XcpSlave> slave) {
    return [slave = std::move(slave)](const std::string& command) {
        const auto frame = decode_slcan_line(command);
        // A command that is no frame, such as one opening the channel, is only acknowledged.
        if (!frame) return std::string("\r");
        // A slave that answers with two frames gives the acknowledging "\r" and then two lines,
        // each with its own "\r"; one that stays silent gives "\r" alone.
        return "\r" + slcan_lines(slave->on_frame(*frame));
    };
}

HardwareChannelConfig slcan_input(const FakeSlcanAdapter& adapter, BusNumber bus, CanProtocol protocol) {
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::UsbCom;
    input.device = adapter.path();
    input.logical_bus = bus;
    input.protocol = protocol;
    input.timeout_ms = 2'000;  // the adapter acknowledges: seconds, however busy the machine
    return input;
}

XcpSession speed_session_on_bus_1() {
    XcpSession session;
    session.id = "xcp_1";
    session.name = "ECU1";
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds, however busy the machine
    XcpVariable speed;
    speed.id = "1000:speed";
    // The identifier joins the address in hexadecimal and the name, and the size must fit the
    // type: 0x1000 and "speed" give "1000:speed", and a U16 takes 2 bytes.
    speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.enabled = true;
    speed.event = XcpEventRate::ms5();
    session.variables = {speed};
    return session;
}

XcpSession measured_and_tuned_session(std::chrono::milliseconds timeout) {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "ECU1";
    // The count goes in unsigned, so `timeout` must not be negative: -1 ms would wrap to an
    // enormous wait.
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, static_cast<std::uint64_t>(timeout.count())};
    XcpVariable speed;
    speed.id = "1000:speed";
    speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.enabled = true;
    speed.event = XcpEventRate::ms10();
    XcpVariable gain;
    gain.id = "2000:gain";
    gain.symbol = XcpSymbol{gain.id, "gain", 0x2000, XcpDataType::U32, 4, true, {}};
    // Only the role is set: unlike "speed", the parameter keeps the default `enabled` and `event`.
    gain.role = XcpVariableRole::Parameter;
    s.variables = {speed, gain};
    return s;
}

}  // namespace narvo::testing
