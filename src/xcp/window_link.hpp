#pragma once

// The XCP sessions joined to the window. `XcpEngine` is what the window holds
// of them: the project's sessions, their running workers and each session's
// run-time facts, latest values and tune results, the one definition load,
// the XCP sources each Signal Graph plots, and where post-logging XCP frames
// are stamped from. Its tap, first on the live road, offers every live frame to
// the sessions (a hidden command's reply leaves the road; no command reply
// reaches the scripts or the App Builder) and starts and stops
// their DAQ with the measurement; the workers' DAQ samples go into the
// pushed-sample history.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "measure/live_tap.hpp"
#include "series/sample_history.hpp"
#include "xcp/definition_apply.hpp"
#include "xcp/definition_load.hpp"
#include "xcp/definition_watch.hpp"
#include "xcp/runtime.hpp"
#include "xcp/session.hpp"

namespace narvo {

// The latest DAQ value of each source, by session id and variable id or element key.
using XcpLatestValues = std::map<std::pair<std::string, std::string>, SampleValue>;

class XcpRuntimes {
public:
    // Spawns the session's worker over the back end of its bus (its frames
    // routed to it by the capture threads when `routes` is given); refused
    // when another running session uses that bus.
    std::expected<void, std::string> start(XcpSession session, std::shared_ptr<LockedBackend> backend,
                                           std::shared_ptr<CaptureRoutes> routes = nullptr);
    // Ends the session's worker; the tune results it reported on its way out
    // (the requests it did not send) come with the next poll.
    void stop(const std::string& session_id);
    void stop_all();
    [[nodiscard]] XcpRuntimeHandle* find(const std::string& session_id);
    [[nodiscard]] bool contains(const std::string& session_id) const { return handles_.contains(session_id); }
    [[nodiscard]] bool empty() const noexcept { return handles_.empty(); }
    // Whether ended workers left tune results for the next poll.
    [[nodiscard]] bool has_ended_results() const noexcept { return !ended_results_.empty(); }

    // Offers the frame to each session until one claims it; true when it is
    // the reply to a hidden command and stays out of the capture.
    bool dispatch_xcp_frames(const CanFrame& frame);
    // The live road's verdict on a frame: a hidden command's reply leaves it;
    // the other replies and EV_CMD_PENDING events of a session, running or
    // ended while its frames were still on their way, stay in the log but
    // are no bus traffic for the taps after this one; the rest passes.
    TapVerdict live_verdict(const CanFrame& frame);
    // Sends the request to every running session.
    void send_to_all(const XcpRequest& request);
    // Takes every waiting event without waiting: each DAQ sample becomes the
    // latest value of its source (session id and variable id or element key)
    // and, when `history` is given (while measuring), is pushed into it in
    // order; the other events are appended to `others` for the window.
    void poll_xcp_runtimes(SourceSampleHistory* history, XcpLatestValues& latest, std::vector<XcpEvent>& others);

private:
    // The road of an ended session whose replies and EV_CMD_PENDING events
    // had reached its worker but not yet the window's road, or are still
    // owed by the ECU (a DISCONNECT answered late): they are the session's
    // still, `hidden` of them hidden commands' replies; the next session on
    // the bus ends them.
    struct EndedRoad {
        std::uint32_t channel = 0;
        std::uint32_t dto_id = 0;
        std::uint64_t unseen = 0;
        std::uint64_t hidden = 0;
    };
    void keep_tune_results(std::vector<XcpEvent> events);
    // Ends the handle's worker, keeping what it reported and the road its last frames are still on.
    void end_handle(XcpRuntimeHandle& handle);
    // Offers the frame to the sessions: true when it is a hidden command's
    // reply; `answer` tells whether it is a session's reply or EV_CMD_PENDING.
    bool claim(const CanFrame& frame, bool& answer);

    std::map<std::string, XcpRuntimeHandle> handles_;
    std::vector<EndedRoad> ended_roads_;
    std::vector<XcpEvent> taken_;          // reused between polls
    std::vector<XcpEvent> ended_results_;  // tune results of workers that ended
};

struct XcpTuneStatus {
    std::optional<std::string> message;  // why the last tune of the value failed, until one succeeds
    bool read_back_failed = false;       // the write went through but its read-back did not

    friend bool operator==(const XcpTuneStatus&, const XcpTuneStatus&) = default;
};

// The facts of one session that live only while the window runs.
struct XcpSessionRuntimeView {
    std::optional<std::string> problem;  // the last error or definition problem
    XcpDefinitionTracking definition;    // the loaded definition file's watch and the connect block
    XcpConnectionState connection = XcpConnectionState::Disconnected;
};

struct XcpEngine {
    XcpWorkspace workspace;
    XcpRuntimes runtimes;  // by session id

    std::map<std::string, XcpSessionRuntimeView> session_views;  // by session id
    XcpLatestValues live_values;  // by session id and variable key
    // When each live value arrived, by session id and variable key.
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> live_value_times;
    std::map<std::pair<std::string, std::string>, XcpTuneStatus> tune_status;  // by session id and variable key
    // The one definition load whose results the window takes; a new load replaces it.
    std::optional<Receiver<DefinitionLoadResult>> definition_loader;
    std::uint64_t definition_generation = 0;     // counts the definitions taken over
    XcpGraphSources graph_selected_xcp_sources;  // the XCP sources each Signal Graph plots
    // Where post-logging XCP frames are stamped from: an instant and its time stamp.
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> post_logging_anchor;
    // The sessions' transports, in order, that the Log Monitor's XCP frame identifiers were made from.
    std::vector<XcpTransportConfig> frame_id_transports;

    [[nodiscard]] bool definition_busy() const { return definition_loader.has_value(); }
};

// The run-time facts of a session (made on first use).
XcpSessionRuntimeView& session_view(XcpEngine& engine, const std::string& session_id);
// What a live value's cell says of it beside the value.
enum class XcpValueAge : std::uint8_t {
    Fresh,
    Stale,          // DAQ runs, and no sample came for longer than the value's event allows
    DaqStopped,     // DAQ is not running: the value is the last one before it stopped
    SessionClosed,  // the session's worker no longer runs
};
// How long the value's event may send nothing before the value is stale
// (three cycles, at least kDaqSilenceReport); none on an event without a cycle.
std::optional<std::chrono::nanoseconds> xcp_value_stale_after(const XcpEngine& engine, const std::string& session_id,
                                                             const std::string& key);
// A value without a DAQ sample (a tune's read-back) is fresh while its session runs.
XcpValueAge xcp_value_age(const XcpEngine& engine, const std::string& session_id, const std::string& key,
                          std::chrono::steady_clock::time_point now);
// When the freshest live value of a running session turns stale, if one is fresh.
std::optional<std::chrono::steady_clock::time_point> next_xcp_value_staling(const XcpEngine& engine,
                                                                           std::chrono::steady_clock::time_point now);
// Whether any session's worker is Connected or further.
bool any_xcp_session_connected(const XcpEngine& engine);

// The (bus, identifier) pairs of the running sessions: command and data identifiers.
std::vector<std::pair<std::uint32_t, std::uint32_t>> running_xcp_id_pairs(const XcpEngine& engine);
// The buses and data identifiers (each in its format) of the running sessions.
std::vector<std::pair<BusNumber, FrameIdentifier>> running_xcp_dto_pairs(const XcpEngine& engine);

// Stops the session's worker and drops the session (the first with this id);
// when no other session carries the id, its tune results, run-time facts,
// live values and graph sources go too. False when no session has the id.
bool remove_xcp_session(XcpEngine& engine, const std::string& session_id);
// The workspace of a newly opened project: every worker stopped, the
// sessions' run-time facts, live values, tune results and definition load gone.
void replace_xcp_workspace(XcpEngine& engine, XcpWorkspace workspace);

// The tap of the running sessions on the live road: frames offered to them
// first, StartDaq at the measurement's start, StopDaq at its stop.
std::unique_ptr<LiveTap> xcp_live_tap(XcpRuntimes& runtimes);

}  // namespace narvo
