#pragma once

// Our own XCP slave on a bus for the master, either directly or behind the
// SLCAN adapter emulator.
//
// XcpRig: the master on a bus holding the slave: the slave's back end behind a
// LockedBackend handed to the session's worker, started as the window starts
// it (XcpRuntimes), and a router thread standing for the window's live road
// (each received frame given the sessions' verdict: those they do not take
// are kept as the capture, and those they neither take nor record reach the
// scripts' road too).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hardware/config.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "support/xcp_slave.hpp"
#include "xcp/runtime.hpp"
#include "xcp/window_link.hpp"

namespace narvo::testing {

class XcpRig {
public:
    // Routed, the rig is as the window with a capture: the frames carry their
    // time on the bus on a capture clock and reach the worker through the
    // capture routes, from the router thread, late as a serial adapter's.
    // SLCAN-stamped (routed only), the frames the router takes at once are
    // stamped as the SLCAN back end stamps a read (spread over its line time
    // at 115200 bit/s) and put on the capture clock by the capture aligner,
    // rate learning on.
    XcpRig(XcpSlaveConfig slave, XcpSession session, bool routed = false, bool slcan_stamped = false);
    ~XcpRig();

    XcpRuntimeHandle& handle() { return *runtimes_.find(session_.id); }
    XcpSlave& slave() { return *slave_; }
    XcpSlaveBackend& backend() { return *backend_; }
    // Holds the back end as another sender does through a slow write: no
    // command leaves until the lock is let go.
    std::unique_lock<std::mutex> hold_backend() { return std::unique_lock(locked_->mutex); }
    void send(XcpRequest request);

    // Takes events until one taken now satisfies `matches` (true) or the time is up (false).
    bool wait_for(const std::function<bool(const XcpEvent&)>& matches,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    bool wait_for_state(XcpConnectionState state, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // Every event taken so far.
    const std::vector<XcpEvent>& events() const { return events_; }
    void take_events();
    std::vector<CanFrame> captured();
    // The captured frames that reach the scripts and the App Builder.
    std::vector<CanFrame> scripts_road();
    // As the window does when a session has ended (failed or disconnected):
    // the worker is ended, keeping the road its last answers are owed on;
    // its events join events(). Until start_session, there is no handle.
    void end_session();
    // As the window does when the user connects an ended session: a new worker.
    void start_session();
    // As the window does with another session of the bus (a second ECU's,
    // on identifiers of its own): a worker started, and ended; its events
    // are its own.
    XcpRuntimeHandle* start_other_session(const XcpSession& session);
    void end_other_session(const std::string& session_id);
    // How many received frames the router has offered to the handle's tap.
    std::uint64_t routed() const { return routed_.load(); }
    // Waits until the router has offered `count` received frames in all to the handle's tap.
    bool wait_for_routed(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Ends the worker and the router; the handle is gone afterwards. The
    // events the worker sent on its way out join events().
    void shutdown();

private:
    std::shared_ptr<XcpSlave> slave_;
    XcpSlaveBackend* backend_ = nullptr;
    std::shared_ptr<LockedBackend> locked_;
    std::shared_ptr<CaptureRoutes> routes_;
    XcpSession session_;
    // The window's sessions: the router's verdicts and a restart take turns.
    std::mutex runtimes_mutex_;
    XcpRuntimes runtimes_;
    bool ended_ = false;
    std::jthread router_;
    std::atomic<std::uint64_t> routed_{0};
    // Received frames the router has taken off the bus and dealt with (those
    // the capture aligner drops among them).
    std::atomic<std::uint64_t> carried_{0};
    // The worker waiting out its quiet after an answer finds in its tap
    // every copy a gateway still had on its way: they arrive inside the quiet.
    void hurry_copies_into_quiet(XcpRuntimeHandle* handle);
    std::mutex captured_mutex_;
    std::vector<CanFrame> captured_;
    std::vector<CanFrame> scripts_road_;
    std::vector<XcpEvent> events_;
};

// Texts of the Status events, the Failed errors, and the traffic frames' first bytes.
std::vector<std::string> status_texts(const std::vector<XcpEvent>& events);
std::vector<std::string> failures(const std::vector<XcpEvent>& events);
std::vector<std::uint8_t> traffic_commands(const std::vector<XcpEvent>& events);

// The frames as the SLCAN adapter sends them: one transmit line each.
std::string slcan_lines(const std::vector<CanFrame>& frames);
// The adapter emulator's answer with `slave` on its CAN side: each frame the
// master sends goes to the slave, whose replies follow the acknowledgement.
FakeSlcanAdapter::Reply slave_behind_slcan(std::shared_ptr<XcpSlave> slave);
// Session "xcp_1" ("ECU1") on bus 1 (0x7E0 out, 0x7E8 in, classic CAN, 2000 ms
// time-out) measuring one variable, "speed" (U16 at 0x1000), on the 5 ms event.
XcpSession speed_session_on_bus_1();
// Session "xcp_1" ("ECU1") on bus 1 (0x7E0 out, 0x7E8 in, classic CAN) with
// `timeout`, measuring "speed" (U16 at 0x1000) on the 10 ms event and tuning
// the parameter "gain" (U32 at 0x2000).
XcpSession measured_and_tuned_session(std::chrono::milliseconds timeout);
// The adapter as a USB COM hardware input on `bus`, with a 2000 ms timeout.
HardwareChannelConfig slcan_input(const FakeSlcanAdapter& adapter, BusNumber bus, CanProtocol protocol = CanProtocol::Can20);

}  // namespace narvo::testing
