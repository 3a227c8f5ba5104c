/*
 * Keeps one worker handle per running session id, sorts each incoming CAN frame into hidden reply,
 * session answer or ordinary traffic, and moves the workers' events into the window's state.
 * Frames come in through the tap and end in claim, which asks the running handles first and then
 * the roads of ended ones. Events go the other way, from the handles through the poll into the
 * latest values, the sample history and the list for the window. The free functions below judge
 * the age of live values and keep the engine's per-session maps in step with the workspace.
 */
#include "xcp/window_link.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "xcp/elements.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

// A refusal for a shared bus comes before anything is touched, so the other session and an older
// worker of this one run on. Past that check the old worker of the same id is ended, and if the
// spawn then fails the session is left without a worker.
std::expected<void, std::string> XcpRuntimes::start(XcpSession session, std::shared_ptr<LockedBackend> backend,
                                                    std::shared_ptr<CaptureRoutes> routes) {
    for (const auto& [id, handle] : handles_) {
        if (id != session.id && handle.channel() == static_cast<std::uint32_t>(session.transport.channel)) {
            return std::unexpected(fmt::format("Bus {} is already used by another XCP session.", session.transport.channel));
        }
    }
    // Ending the old worker first frees the id, as emplace below would not replace an entry still
    // present. It may also add an ended road, so the roads are cleaned after it.
    stop(session.id);
    // The new session answers for the replies on its own response identifier;
    // an ended session's on another identifier of the bus keep their places.
    std::erase_if(ended_roads_, [&](const EndedRoad& road) {
        return road.channel == static_cast<std::uint32_t>(session.transport.channel) && road.dto_id == session.transport.dto_id;
    });
    // The session is moved into the worker on the next line, so its id is copied out for the map
    // key.
    const std::string id = session.id;
    auto handle = XcpRuntimeHandle::spawn(std::move(session), std::move(backend), std::move(routes));
    if (!handle) return std::unexpected(handle.error());
    handles_.emplace(id, std::move(*handle));
    return {};
}

void XcpRuntimes::stop(const std::string& session_id) {
    if (const auto it = handles_.find(session_id); it != handles_.end()) {
        end_handle(it->second);
        handles_.erase(it);
    }
}

void XcpRuntimes::stop_all() {
    for (auto& [id, handle] : handles_) end_handle(handle);
    handles_.clear();
}

// The shutdown comes first: the worker sets its count of owed answers only as its run ends. With 2
// answers not yet tapped and 1 still owed, the road is kept with unseen 3; with none of either, no
// road is kept.
void XcpRuntimes::end_handle(XcpRuntimeHandle& handle) {
    keep_tune_results(handle.shutdown());
    // The answers on their way to the road, and those the ECU still owes the ended worker.
    if (const std::uint64_t unseen = handle.answers_not_yet_tapped() + handle.answers_owed(); unseen > 0) {
        ended_roads_.push_back(EndedRoad{handle.channel(), handle.dto_id(), unseen, handle.hidden_replies_owed()});
    }
}

// Of the events a worker leaves behind, the four tune outcomes are kept for the next poll;
// samples, states and other reports are dropped.
void XcpRuntimes::keep_tune_results(std::vector<XcpEvent> events) {
    for (auto& event : events) {
        const bool tune = std::holds_alternative<XcpEvent::TuneWriteFailed>(event.body) ||
                          std::holds_alternative<XcpEvent::TuneReadBackFailed>(event.body) ||
                          std::holds_alternative<XcpEvent::TuneWritten>(event.body) ||
                          std::holds_alternative<XcpEvent::TuneReadBack>(event.body);
        if (tune) ended_results_.push_back(std::move(event));
    }
}

// The pointer stays valid while other sessions start or stop, but not past a stop or restart of
// this one.
XcpRuntimeHandle* XcpRuntimes::find(const std::string& session_id) {
    const auto it = handles_.find(session_id);
    return it == handles_.end() ? nullptr : &it->second;
}

// Returns true for a hidden command's reply, and sets answer for whatever belongs to a session,
// hidden or not. Calling it uses up counts, so a frame must be offered once only.
bool XcpRuntimes::claim(const CanFrame& frame, bool& answer) {
    answer = false;
    for (auto& [id, handle] : handles_) {
        if (handle.tap_frame(frame)) return answer = true;
        // No early exit here: a later handle may still claim the frame as hidden.
        answer = answer || handle.is_session_reply(frame);
    }
    if (answer || ended_roads_.empty() || !frame.is_rx || frame.is_error) return false;
    const XcpTapPlace place = xcp_tap_place(frame);
    if (place == XcpTapPlace::Other) return false;
    const auto road = std::ranges::find_if(ended_roads_, [&](const EndedRoad& r) {
        return frame.bus == r.channel && FrameIdentifier::of_number(r.dto_id).names(frame);
    });
    if (road == ended_roads_.end()) return false;
    answer = true;
    // An EV_CMD_PENDING event uses up unseen but not hidden. For unseen 3 and hidden 1, the first
    // reply is hidden and leaves 2 and 0; the next two frames are answers but not hidden, and the
    // last of them removes the road.
    const bool hidden = place == XcpTapPlace::Reply && road->hidden > 0;
    if (hidden) --road->hidden;
    // Roads are stored with unseen above 0 and erased on reaching 0, so the count cannot wrap
    // around.
    if (--road->unseen == 0) ended_roads_.erase(road);
    return hidden;
}

bool XcpRuntimes::dispatch_xcp_frames(const CanFrame& frame) {
    bool answer = false;
    return claim(frame, answer);
}

TapVerdict XcpRuntimes::live_verdict(const CanFrame& frame) {
    bool answer = false;
    if (claim(frame, answer)) return TapVerdict::Take;
    return answer ? TapVerdict::Record : TapVerdict::Pass;
}

void XcpRuntimes::send_to_all(const XcpRequest& request) {
    // The result of each send is dropped: the caller does not learn whether a worker took the
    // request.
    for (auto& [id, handle] : handles_) (void)handle.send(request);
}

void XcpRuntimes::poll_xcp_runtimes(SourceSampleHistory* history, XcpLatestValues& latest, std::vector<XcpEvent>& others) {
    // Results of ended workers go first, so they stand before the events of a session restarted
    // under the same id.
    for (auto& event : ended_results_) others.push_back(std::move(event));
    ended_results_.clear();
    for (auto& [id, handle] : handles_) {
        taken_.clear();
        handle.take_events(taken_);
        for (auto& event : taken_) {
            if (const auto* samples = std::get_if<XcpEvent::Samples>(&event.body)) {
                // Samples of one source follow each other: one look-up per run.
                const XcpVariableId* source = nullptr;
                SampleValue* slot = nullptr;
                for (const auto& sample : samples->samples) {
                    if (sample.source.get() != source) {
                        source = sample.source.get();
                        // Map entries do not move when others are inserted, so the slot holds for
                        // the whole run. Samples from sources A, A, B, B take two look-ups; A, B,
                        // A take three.
                        slot = &latest[{source->session_id, source->variable_id}];
                    }
                    *slot = sample.value;
                    if (history) {
                        push_source_sample(*history, SourceSample{DataSourceId(*sample.source), sample.value, sample.timestamp_us});
                    }
                }
            } else {
                others.push_back(std::move(event));
            }
        }
    }
}

XcpSessionRuntimeView& session_view(XcpEngine& engine, const std::string& session_id) {
    return engine.session_views[session_id];
}

std::optional<std::chrono::nanoseconds> xcp_value_stale_after(const XcpEngine& engine, const std::string& session_id,
                                                             const std::string& key) {
    const XcpSession* session = find_xcp_session(engine.workspace, session_id);
    const auto variable = session ? resolve_xcp_element(session->variables, key) : std::nullopt;
    // An unknown session or key gets the plain silence limit, while a known variable may get no
    // limit at all, which means it never turns stale.
    if (!variable) return kDaqSilenceReport;
    return channel_stale_after(variable->event.number(), session->daq_events);
}

// The checks run from the strongest reason down: a closed session outranks a stopped DAQ, which
// outranks staleness. A value with no arrival time is fresh before the DAQ state is looked at.
XcpValueAge xcp_value_age(const XcpEngine& engine, const std::string& session_id, const std::string& key,
                          std::chrono::steady_clock::time_point now) {
    if (!engine.runtimes.contains(session_id)) return XcpValueAge::SessionClosed;
    const auto found = engine.live_value_times.find({session_id, key});
    if (found == engine.live_value_times.end()) return XcpValueAge::Fresh;
    const auto view = engine.session_views.find(session_id);
    if (view == engine.session_views.end() || view->second.connection != XcpConnectionState::DaqRunning) {
        return XcpValueAge::DaqStopped;
    }
    const auto limit = xcp_value_stale_after(engine, session_id, key);
    // A value aged exactly its limit is still fresh; it must be older to turn stale.
    return limit && now - found->second > *limit ? XcpValueAge::Stale : XcpValueAge::Fresh;
}

// Finds the earliest coming instant. With values turning stale at 2 s, 5 s and 9 s and now at 3 s,
// the result is 5 s.
std::optional<std::chrono::steady_clock::time_point> next_xcp_value_staling(const XcpEngine& engine,
                                                                           std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [key, at] : engine.live_value_times) {
        if (!engine.runtimes.contains(key.first)) continue;
        const auto limit = xcp_value_stale_after(engine, key.first, key.second);
        if (!limit) continue;
        const auto stale_at = at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*limit);
        // An instant equal to now is kept, matching the strict comparison in xcp_value_age, where
        // such a value is still fresh.
        if (stale_at < now) continue;
        if (!next || stale_at < *next) next = stale_at;
    }
    return next;
}

bool any_xcp_session_connected(const XcpEngine& engine) {
    return std::ranges::any_of(engine.session_views, [](const auto& entry) {
        const XcpConnectionState c = entry.second.connection;
        // Connection is judged by exclusion, so a new state counts as connected unless it is added
        // here.
        return c != XcpConnectionState::Disconnected && c != XcpConnectionState::Connecting &&
               c != XcpConnectionState::Failed;
    });
}

// Pairs keep the workspace's session order, and a repeated pair is listed once.
std::vector<std::pair<std::uint32_t, std::uint32_t>> running_xcp_id_pairs(const XcpEngine& engine) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& session : engine.workspace.sessions) {
        if (!engine.runtimes.contains(session.id)) continue;
        const auto bus = static_cast<std::uint32_t>(session.transport.channel);
        for (const std::uint32_t id : {session.transport.cro_id, session.transport.dto_id}) {
            if (std::ranges::find(pairs, std::pair{bus, id}) == pairs.end()) pairs.emplace_back(bus, id);
        }
    }
    return pairs;
}

std::vector<std::pair<BusNumber, FrameIdentifier>> running_xcp_dto_pairs(const XcpEngine& engine) {
    std::vector<std::pair<BusNumber, FrameIdentifier>> pairs;
    for (const auto& session : engine.workspace.sessions) {
        if (engine.runtimes.contains(session.id)) {
            pairs.emplace_back(static_cast<BusNumber>(session.transport.channel), FrameIdentifier::of_number(session.transport.dto_id));
        }
    }
    return pairs;
}

// Only the first session with the id is dropped. The per-session maps are keyed by id alone, which
// is why they are cleared only when no session with it remains.
bool remove_xcp_session(XcpEngine& engine, const std::string& session_id) {
    auto& sessions = engine.workspace.sessions;
    const auto found = std::ranges::find_if(sessions, [&](const XcpSession& s) { return s.id == session_id; });
    if (found == sessions.end()) return false;
    engine.runtimes.stop(session_id);
    sessions.erase(found);
    // Another session may carry the same id: its entries stay.
    if (!find_xcp_session(engine.workspace, session_id)) {
        std::erase_if(engine.tune_status, [&](const auto& entry) { return entry.first.first == session_id; });
        engine.session_views.erase(session_id);
        std::erase_if(engine.live_values, [&](const auto& entry) { return entry.first.first == session_id; });
        std::erase_if(engine.live_value_times, [&](const auto& entry) { return entry.first.first == session_id; });
        remove_xcp_source_entries(engine.graph_selected_xcp_sources, session_id);
    }
    return true;
}

// The workers end before their sessions are replaced. The graph sources, the definition count, the
// post-logging anchor and the frame identifier transports are not reset here.
void replace_xcp_workspace(XcpEngine& engine, XcpWorkspace workspace) {
    engine.runtimes.stop_all();
    engine.workspace = std::move(workspace);
    engine.tune_status.clear();
    engine.session_views.clear();
    engine.live_values.clear();
    engine.live_value_times.clear();
    engine.definition_loader.reset();
}

namespace {

// Holds no state of its own beyond a reference, so the runtimes must outlive the tap.
class XcpTap final : public LiveTap {
public:
    explicit XcpTap(XcpRuntimes& runtimes) : runtimes_(runtimes) {}

    // A hidden command's reply leaves the road; the reply to a reported
    // command stays in the log beside that command, but is no bus traffic for
    // the taps after this one (the scripts and the App Builder).
    TapVerdict on_frame(const CanFrame& frame) override { return runtimes_.live_verdict(frame); }
    // The replies that came while the start's clock settled: a session
    // connecting meanwhile waits for them (a routed one has them already). A
    // hidden command's reply stays unlogged anyway.
    void after_settle(std::span<const CanFrame> frames) override {
        for (const CanFrame& frame : frames) (void)runtimes_.dispatch_xcp_frames(frame);
    }
    void on_start(std::chrono::steady_clock::time_point /*start*/) override {
        runtimes_.send_to_all(XcpRequest{XcpRequest::StartDaq{}});
    }
    InputsAfterStop on_stop() override {
        runtimes_.send_to_all(XcpRequest{XcpRequest::StopDaq{}});
        // Running sessions stay connected after the measurement.
        return runtimes_.empty() ? InputsAfterStop::Release : InputsAfterStop::KeepOpen;
    }

private:
    XcpRuntimes& runtimes_;
};

}  // namespace

std::unique_ptr<LiveTap> xcp_live_tap(XcpRuntimes& runtimes) { return std::make_unique<XcpTap>(runtimes); }

}  // namespace narvo
