#pragma once

// The running XCP sessions of the window and their join to the live road:
// every live frame is offered to the sessions (a hidden command's reply
// leaves the road), the measurement's start and stop start and stop their
// DAQ, and the workers' DAQ samples go into the pushed-sample history.

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measure/live_tap.hpp"
#include "series/sample_history.hpp"
#include "xcp/runtime.hpp"

namespace narvo {

// The latest DAQ value of each source, by session id and variable id or element key.
using XcpLatestValues = std::map<std::pair<std::string, std::string>, SampleValue>;

class XcpRuntimes {
public:
    // Spawns the session's worker over the back end of its bus; refused when
    // another running session uses that bus.
    std::expected<void, std::string> start(XcpSession session, std::shared_ptr<LockedBackend> backend);
    void stop(const std::string& session_id);
    void stop_all();
    [[nodiscard]] XcpRuntimeHandle* find(const std::string& session_id);
    [[nodiscard]] bool contains(const std::string& session_id) const { return handles_.contains(session_id); }
    [[nodiscard]] bool empty() const noexcept { return handles_.empty(); }

    // Offers the frame to each session until one claims it; true when it is
    // the reply to a hidden command and stays out of the capture.
    bool dispatch_xcp_frames(const CanFrame& frame);
    // Sends the request to every running session.
    void send_to_all(const XcpRequest& request);
    // Takes every waiting event without waiting: each DAQ sample becomes the
    // latest value of its source (session id and variable id or element key)
    // and, when `history` is given (while measuring), is pushed into it in
    // order; the other events are appended to `others` for the window.
    void poll_xcp_runtimes(SourceSampleHistory* history, XcpLatestValues& latest, std::vector<XcpEvent>& others);

private:
    std::map<std::string, XcpRuntimeHandle> handles_;
    std::vector<XcpEvent> taken_;  // reused between polls
};

// The tap of the running sessions on the live road: frames offered to them
// first, StartDaq at the measurement's start, StopDaq at its stop.
std::unique_ptr<LiveTap> xcp_live_tap(XcpRuntimes& runtimes);

}  // namespace narvo
