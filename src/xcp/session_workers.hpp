#pragma once

// Starting and ending the XCP workers of the window's sessions: the
// session's bus opened on its first enabled hardware input (alone when no
// measurement has the inputs open), the worker spawned over that bus's back
// end, requests sent behind a fresh Configure, and a failed or removed
// session's worker shut down.

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/console_sink.hpp"
#include "measure/hardware_session.hpp"
#include "measure/input_validation.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

// Starts the session's worker unless it runs; the refusal's text otherwise.
// `before_spawn` runs once the bus is open, right before the worker starts.
std::expected<void, std::string> start_xcp_transport(XcpEngine& engine, const std::string& session_id,
                                                     std::span<const HardwareChannelConfig> inputs,
                                                     HardwareSession& hardware, const DeviceDiscovery& discover,
                                                     const std::function<void()>& before_spawn = [] {});
// The session's configuration sent to its worker (nothing without one).
void send_xcp_session_config(XcpEngine& engine, const std::string& session_id);
// Configure with the window's copy of the session, the request, and StartDaq after a Connect.
std::expected<void, std::string> connect_xcp_session(XcpEngine& engine, const std::string& session_id,
                                                     XcpRequest request);
// The session Failed with the reason as its problem text, its worker shut
// down, an Error line "[XCP][{label}] {reason}".
void stop_xcp_session(XcpEngine& engine, const std::string& session_id, const std::string& reason,
                      const ConsoleSink& console);
// The text as the session's problem (when it exists) and an Error line "[XCP][{label}] {text}".
void log_xcp_message(XcpEngine& engine, const std::string& session_id, const std::string& text,
                     const ConsoleSink& console);
// Every worker shut down and every session Disconnected; problem texts stay.
void stop_all_xcp_sessions(XcpEngine& engine);

// The sessions whose DAQ runs, with the settle time of their DAQ stop: twice
// the largest time-out among them (a STOP that times out, then the SYNCH and
// DISCONNECT that follow it) plus 100 ms.
struct XcpDaqStop {
    std::vector<std::string> session_ids;
    std::chrono::milliseconds settle{0};
};
XcpDaqStop running_daq_sessions(XcpEngine& engine);
// After a measurement's stop sent StopDaq: a session without a worker is
// stopped at once with "XCP transport is unavailable. Reconnect the XCP
// session.", one whose worker has ended (so the stop could not reach it) with
// "DAQ stop could not be queued. Reconnect the XCP session."; then, until the
// settle time has passed, `drain` offers the capture to the sessions and
// `poll` handles the workers' events; a session whose DAQ still runs then is
// stopped with "DAQ stop did not settle within {} ms. The session is
// recoverable; reconnect before the next measurement.".
void settle_daq_stop(XcpEngine& engine, XcpDaqStop stop, const std::function<void()>& drain_and_poll,
                     const ConsoleSink& console);

// "{name}" of the session with this id, or the id when there is none.
std::string xcp_session_label(const XcpEngine& engine, const std::string& session_id);

}  // namespace narvo
