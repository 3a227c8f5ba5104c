#pragma once

// One GUI frame's turn of the running XCP sessions: DAQ samples become live
// values (and, while measuring, points of the pushed-sample history), and the
// workers' other events reach the sessions' run-time facts, the tune results,
// the console and the live road.

#include <vector>

#include "base/console_sink.hpp"
#include "series/sample_history.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

struct XcpPollResult {
    std::vector<XcpEvent::Traffic> traffic;  // frames the workers sent, for the live road
    std::vector<std::string> ended;          // sessions whose worker ended (Disconnected, or stopped on an error)
    bool any_event = false;          // an event besides samples
    bool new_samples = false;        // DAQ samples of a session in the workspace
    bool last_worker_ended = false;  // a worker ended and none runs any more
};

// `history` is given while a measurement runs, null otherwise.
XcpPollResult poll_xcp_sessions(XcpEngine& engine, SourceSampleHistory* history, const ConsoleSink& console);

}  // namespace narvo
