#include "support/xcp_rig.hpp"

#include <gtest/gtest.h>

#include "hardware/slcan/protocol.hpp"

namespace narvo::testing {

XcpRig::XcpRig(XcpSlaveConfig slave, XcpSession session, bool routed) : slave_(std::make_shared<XcpSlave>(std::move(slave))) {
    auto backend = std::make_unique<XcpSlaveBackend>(slave_);
    backend_ = backend.get();
    locked_ = std::make_shared<LockedBackend>();
    locked_->backend = std::move(backend);
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    (void)backend_->open(std::move(sender));
    if (routed) {
        routes_ = std::make_shared<CaptureRoutes>();
        const auto origin = std::chrono::steady_clock::now();
        routes_->set_clock_origin(origin);
        backend_->stamp_capture_times(origin);
    }
    auto handle = XcpRuntimeHandle::spawn(std::move(session), locked_, routes_);
    EXPECT_TRUE(handle.has_value());
    handle_.emplace(std::move(*handle));
    router_ = std::jthread([this, frames = std::move(receiver)](std::stop_token stop) mutable {
        while (!stop.stop_requested()) {
            auto frame = frames.recv_timeout(std::chrono::milliseconds(5));
            if (!frame) continue;
            if (routes_) routes_->deliver(*frame);
            if (!handle_->tap_frame(*frame)) {
                std::lock_guard lock(captured_mutex_);
                captured_.push_back(std::move(*frame));
            }
            routed_.fetch_add(1);
        }
    });
}

XcpRig::~XcpRig() { shutdown(); }

void XcpRig::shutdown() {
    if (!handle_) return;
    handle_->take_events(events_);
    for (auto& event : handle_->shutdown()) events_.push_back(std::move(event));
    router_.request_stop();
    if (router_.joinable()) router_.join();
    handle_.reset();
    backend_->close();
}

void XcpRig::send(XcpRequest request) { ASSERT_TRUE(handle_->send(std::move(request)).has_value()); }

void XcpRig::take_events() { handle_->take_events(events_); }

bool XcpRig::wait_for(const std::function<bool(const XcpEvent&)>& matches, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t seen = events_.size();
    while (true) {
        handle_->take_events(events_);
        for (; seen < events_.size(); ++seen) {
            if (matches(events_[seen])) return true;
        }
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

bool XcpRig::wait_for_state(XcpConnectionState state, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const XcpEvent& e) {
            const auto* changed = std::get_if<XcpEvent::StateChanged>(&e.body);
            return changed && changed->state == state;
        },
        timeout);
}

std::vector<CanFrame> XcpRig::captured() {
    std::lock_guard lock(captured_mutex_);
    return captured_;
}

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
        if (!frame) return std::string("\r");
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
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, static_cast<std::uint64_t>(timeout.count())};
    XcpVariable speed;
    speed.id = "1000:speed";
    speed.symbol = XcpSymbol{speed.id, "speed", 0x1000, XcpDataType::U16, 2, true, {}};
    speed.enabled = true;
    speed.event = XcpEventRate::ms10();
    XcpVariable gain;
    gain.id = "2000:gain";
    gain.symbol = XcpSymbol{gain.id, "gain", 0x2000, XcpDataType::U32, 4, true, {}};
    gain.role = XcpVariableRole::Parameter;
    s.variables = {speed, gain};
    return s;
}

}  // namespace narvo::testing
