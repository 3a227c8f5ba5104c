/*
 * Carries an XCP session's worker from start to stop, across the engine's workspace sessions, its
 * running workers and the views that hold each connection state. start_xcp_transport must have put
 * a worker in place before connect_xcp_session can queue requests to it. When a measurement ends,
 * running_daq_sessions yields the list that settle_daq_stop waits on, and sessions that do not
 * finish go through stop_xcp_session. Start and connect refusals come back as text for the caller,
 * while a stopped session's reason goes to its view and the console.
 */
#include "xcp/session_workers.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "xcp/workspace.hpp"

namespace narvo {

std::string xcp_session_label(const XcpEngine& engine, const std::string& session_id) {
    const XcpSession* session = find_xcp_session(engine.workspace, session_id);
    return session ? session->name : session_id;
}

std::expected<void, std::string> start_xcp_transport(XcpEngine& engine, const std::string& session_id,
                                                     std::span<const HardwareChannelConfig> inputs,
                                                     HardwareSession& hardware, const DeviceDiscovery& discover,
                                                     const std::function<void()>& before_spawn) {
    // Starting a session that already has a worker succeeds and changes nothing.
    if (engine.runtimes.contains(session_id)) return {};
    const XcpSession* found = find_xcp_session(engine.workspace, session_id);
    if (!found) return std::unexpected(std::string("XCP session was not found."));
    // A copy, because it is moved into the worker at the end while the workspace keeps its own
    // entry.
    XcpSession session = *found;
    const std::int32_t bus = session.transport.channel;
    for (const auto& other : engine.workspace.sessions) {
        // Only a session with a worker occupies the bus, so several idle sessions may be set to
        // the same one.
        if (other.id != session_id && other.transport.channel == bus && engine.runtimes.contains(other.id)) {
            return std::unexpected(fmt::format("Bus {} is already used by XCP session {}. Disconnect it or select another Bus.",
                                               bus, xcp_session_label(engine, other.id)));
        }
    }
    // The first enabled input on the bus decides. It is checked before any hardware is opened, so
    // these refusals leave the hardware as it was.
    const auto input = std::ranges::find_if(inputs, [&](const HardwareChannelConfig& c) {
        return c.enabled && static_cast<std::int64_t>(c.logical_bus) == bus;
    });
    if (input == inputs.end()) return std::unexpected(fmt::format("No enabled hardware input is mapped to Bus {}.", bus));
    if (input->hardware_type == HardwareType::Simulator) {
        return std::unexpected(fmt::format("XCP cannot connect on Bus {} because it is mapped to Simulator hardware.", bus));
    }
    if (session.transport.mode == XcpTransportMode::CanFd && input->protocol == CanProtocol::Can20) {
        return std::unexpected(
            fmt::format("Bus {} {}", bus, "is configured for CAN 2.0 and cannot transmit XCP CAN-FD frames."));
    }
    std::vector<MeasurementMessage> messages;
    if (auto opened = hardware.start_hardware_inputs(inputs, static_cast<BusNumber>(bus), discover, {}, messages); !opened) {
        return std::unexpected(fmt::format("Cannot start Calibration transport: {}", opened.error()));
    }
    // Searched among the inputs that are really open; one without a back end does not count, since
    // the worker is started on that back end.
    const auto open = std::ranges::find_if(hardware.inputs(), [&](const OpenInput& o) {
        return static_cast<std::int64_t>(o.bus) == bus && o.backend;
    });
    if (open == hardware.inputs().end()) {
        return std::unexpected(fmt::format("No active hardware input is mapped to Bus {}.", bus));
    }
    // Reached only when all checks have passed, so the callback does not run for a start refused
    // above.
    before_spawn();
    return engine.runtimes.start(std::move(session), open->backend, hardware.capture_routes());
}

// A failed send is dropped here. connect_xcp_session sends the configuration again and does report
// the failure.
void send_xcp_session_config(XcpEngine& engine, const std::string& session_id) {
    const XcpSession* session = find_xcp_session(engine.workspace, session_id);
    XcpRuntimeHandle* handle = engine.runtimes.find(session_id);
    if (session && handle) (void)handle->send(XcpRequest{XcpRequest::Configure{*session}});
}

// Queues the requests in a fixed order and returns at the first failure, so the request does not
// go out without its configuration, and DAQ is not asked for when the Connect could not be queued.
std::expected<void, std::string> connect_xcp_session(XcpEngine& engine, const std::string& session_id,
                                                     XcpRequest request) {
    const XcpSession* session = find_xcp_session(engine.workspace, session_id);
    if (!session) return std::unexpected(std::string("XCP session was not found."));
    XcpRuntimeHandle* handle = engine.runtimes.find(session_id);
    if (!handle) return std::unexpected(std::string("XCP session transport is not active."));
    // Read before the request is moved away below.
    const bool is_connect = std::holds_alternative<XcpRequest::Connect>(request.body);
    if (auto sent = handle->send(XcpRequest{XcpRequest::Configure{*session}}); !sent) return sent;
    if (auto sent = handle->send(std::move(request)); !sent) return sent;
    if (is_connect) return handle->send(XcpRequest{XcpRequest::StartDaq{}});
    return {};
}

// Also works for an id that has left the workspace: no view is touched then, but the worker is
// still stopped and the line is logged under the bare id.
void stop_xcp_session(XcpEngine& engine, const std::string& session_id, const std::string& reason,
                      const ConsoleSink& console) {
    if (find_xcp_session(engine.workspace, session_id)) {
        XcpSessionRuntimeView& view = session_view(engine, session_id);
        view.connection = XcpConnectionState::Failed;
        view.problem = reason;
    }
    engine.runtimes.stop(session_id);
    console.push(ConsoleLevel::Error, fmt::format("[XCP][{}] {}", xcp_session_label(engine, session_id), reason));
}

// Unlike stop_xcp_session, this leaves the connection state and the worker as they are.
void log_xcp_message(XcpEngine& engine, const std::string& session_id, const std::string& text,
                     const ConsoleSink& console) {
    if (find_xcp_session(engine.workspace, session_id)) session_view(engine, session_id).problem = text;
    console.push(ConsoleLevel::Error, fmt::format("[XCP][{}] {}", xcp_session_label(engine, session_id), text));
}

// Collects by view, so an id without a workspace session is listed too but adds no time-out.
// Time-outs of 200 and 500 ms give 2 * 500 + 100 = 1100 ms, the same as the fallback when no
// listed id has a session. The cap of 1'000'000'000 keeps the doubling from overflowing.
XcpDaqStop running_daq_sessions(XcpEngine& engine) {
    XcpDaqStop stop;
    std::uint64_t largest_timeout = 0;
    bool matched = false;
    for (const auto& [id, view] : engine.session_views) {
        if (view.connection != XcpConnectionState::DaqRunning) continue;
        stop.session_ids.push_back(id);
        if (const XcpSession* session = find_xcp_session(engine.workspace, id)) {
            largest_timeout = std::max(largest_timeout, session->transport.timeout_ms);
            matched = true;
        }
    }
    // A STOP that times out is followed by a SYNCH and the DISCONNECT: two time-outs before the end.
    stop.settle = std::chrono::milliseconds(matched ? 2 * std::min<std::uint64_t>(largest_timeout, 1'000'000'000) + 100 : 1100);
    return stop;
}

void settle_daq_stop(XcpEngine& engine, XcpDaqStop stop, const std::function<void()>& drain_and_poll,
                     const ConsoleSink& console) {
    // Sessions whose worker is missing or has ended cannot report a stop any more, so they are
    // failed now instead of using up the settle time. The predicate does the stopping itself and
    // runs once for each id.
    std::erase_if(stop.session_ids, [&](const std::string& id) {
        const XcpRuntimeHandle* handle = engine.runtimes.find(id);
        if (handle && !handle->ended()) return false;
        stop_xcp_session(engine, id,
                         handle ? "DAQ stop could not be queued. Reconnect the XCP session."
                                : "XCP transport is unavailable. Reconnect the XCP session.",
                         console);
        return true;
    });
    // The settle time counts from here, on a clock that changes of the system time do not move.
    const auto deadline = std::chrono::steady_clock::now() + stop.settle;
    const auto still_running = [&] {
        // Shrinks the list as sessions leave DaqRunning, so what remains after the wait is exactly
        // what has to be failed.
        std::erase_if(stop.session_ids, [&](const std::string& id) {
            return session_view(engine, id).connection != XcpConnectionState::DaqRunning;
        });
        return !stop.session_ids.empty();
    };
    // The list is refreshed before the clock is read. A session that stopped during the last poll
    // is therefore removed even when the deadline has just passed.
    while (still_running() && std::chrono::steady_clock::now() < deadline) {
        // The wait relies on this call to bring the views up to date; without it the loop would
        // run to the deadline.
        drain_and_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const auto& id : stop.session_ids) {
        stop_xcp_session(engine, id,
                         fmt::format("DAQ stop did not settle within {} ms. The session is recoverable; reconnect before "
                                     "the next measurement.",
                                     stop.settle.count()),
                         console);
    }
}

// The workers are stopped before the states are set, and the state is Disconnected, not Failed,
// because this is an ordinary end.
void stop_all_xcp_sessions(XcpEngine& engine) {
    engine.runtimes.stop_all();
    for (const auto& session : engine.workspace.sessions) session_view(engine, session.id).connection = XcpConnectionState::Disconnected;
}

}  // namespace narvo
