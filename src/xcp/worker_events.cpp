/*
 * Carries the output of the XCP workers into the engine's shared maps, one poll at a time.
 * poll_xcp_sessions collects samples and events from the runtimes, stores the samples first, then
 * hands the events in order to an EventApplier, which updates session views, tune marks, live
 * values and the poll result. Handlers may stop a runtime on the way, so a later event of the same
 * poll can find its session already ended. An event's session may also be absent from the
 * workspace, which is why handlers look it up before touching its view.
 */
#include "xcp/worker_events.hpp"

#include <fmt/format.h>

#include "xcp/session_definitions.hpp"
#include "xcp/session_workers.hpp"
#include "xcp/daq.hpp"
#include "xcp/elements.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

// A visitor with one overload per event type. It holds references only, so it must not outlive the
// poll that builds it. Its operators are const yet change the engine and the result through those
// references; the overloads taking a non-const event move its payload out.
struct EventApplier {
    XcpEngine& engine;
    const ConsoleSink& console;
    XcpPollResult& result;

    void line(ConsoleLevel level, const std::string& session_id, std::string_view text) const {
        console.push(level, fmt::format("[XCP][{}] {}", xcp_session_label(engine, session_id), text));
    }
    // The variable's name (an element's path after it), else its id.
    std::string variable_label(const std::string& session_id, const std::string& variable_id) const {
        if (const XcpSession* session = find_xcp_session(engine.workspace, session_id)) {
            if (const auto variable = resolve_xcp_element(session->variables, variable_id)) return variable->symbol.name;
        }
        // Reached when the session or the variable can no longer be found, so that a message about
        // it can still be printed.
        return variable_id;
    }
    // A failed tune: marked beside its variable until one succeeds or the
    // session connects again, and the session's latest problem.
    void tune_failed(const std::string& session_id, const std::string& variable_id, const std::string& text,
                     const std::string& error, bool read_back_failed) const {
        // The mark keeps the bare error, since it stands beside its variable, while the session's
        // problem and the console get the full text with the variable's label. A later failure
        // overwrites the same entry.
        XcpTuneStatus& status = engine.tune_status[{session_id, variable_id}];
        status.read_back_failed = read_back_failed;
        status.message = error;
        if (in_workspace(session_id)) session_view(engine, session_id).problem = text;
        line(ConsoleLevel::Error, session_id, text);
    }
    bool in_workspace(const std::string& session_id) const { return find_xcp_session(engine.workspace, session_id) != nullptr; }

    void operator()(XcpEvent::Traffic& e) const { result.traffic.push_back(std::move(e)); }
    void operator()(const XcpEvent::StateChanged& e) const {
        // Without a runtime there is no state to follow, so a late event neither rewrites the view
        // nor lists the session as ended.
        if (!engine.runtimes.contains(e.session_id)) return;
        XcpSessionRuntimeView& view = session_view(engine, e.session_id);
        view.connection = e.state;
        // A Failed state keeps the problem, so its cause stays readable; a change to another state
        // withdraws it.
        if (e.state != XcpConnectionState::Failed) view.problem.reset();
        if (e.state == XcpConnectionState::Connected) {
            std::erase_if(engine.tune_status, [&](const auto& entry) { return entry.first.first == e.session_id; });
        }
        if (e.state == XcpConnectionState::Disconnected) {
            result.ended.push_back(e.session_id);
            engine.runtimes.stop(e.session_id);
            (void)check_session_definition_change(engine, e.session_id, true, std::chrono::steady_clock::now());
        }
    }
    void operator()(const XcpEvent::Failed& e) const {
        result.ended.push_back(e.session_id);
        stop_xcp_session(engine, e.session_id, e.error, console);
    }
    void operator()(const XcpEvent::Status& e) const {
        if (e.problem && in_workspace(e.session_id)) session_view(engine, e.session_id).problem = e.text;
        line(ConsoleLevel::Normal, e.session_id, e.text);
    }
    void operator()(XcpEvent::DaqEventsDiscovered& e) const {
        if (XcpSession* session = find_xcp_session(engine.workspace, e.session_id)) {
            // The list is replaced before the check, which then judges the session's channels
            // against the newly discovered events.
            session->daq_events = std::move(e.events);
            check_event_channels(*session);
        }
    }
    // Samples reach poll_xcp_sessions through the map of latest values, so nothing is left to do
    // here. The overload must exist because std::visit needs one for each alternative.
    void operator()(const XcpEvent::Samples&) const {}
    void operator()(const XcpEvent::TuneReadBack& e) const {
        // The worker sends this before its verdict, so a value that disagrees with the one written
        // still becomes the live value, and TuneWriteFailed follows.
        if (in_workspace(e.session_id)) engine.live_values[{e.session_id, e.variable_id}] = e.value;
    }
    void operator()(const XcpEvent::TuneWritten& e) const {
        engine.tune_status.erase({e.session_id, e.variable_id});
        line(ConsoleLevel::Normal, e.session_id, fmt::format("Tune {} written.", variable_label(e.session_id, e.variable_id)));
    }
    void operator()(const XcpEvent::TuneReadBackFailed& e) const {
        tune_failed(e.session_id, e.variable_id,
                    fmt::format("Tune {} read-back failed: {}", variable_label(e.session_id, e.variable_id), e.error), e.error,
                    e.read_back_failed);
    }
    void operator()(const XcpEvent::TuneWriteFailed& e) const {
        tune_failed(e.session_id, e.variable_id,
                    fmt::format("Tune {} write failed: {}", variable_label(e.session_id, e.variable_id), e.error), e.error, false);
    }
    // Only the problem withdrawn: a text reported after it (an error) stays.
    void operator()(const XcpEvent::ProblemCleared& e) const {
        if (!in_workspace(e.session_id)) return;
        std::optional<std::string>& problem = session_view(engine, e.session_id).problem;
        if (problem == e.text) problem.reset();
    }
};

}  // namespace

XcpPollResult poll_xcp_sessions(XcpEngine& engine, SourceSampleHistory* history, const ConsoleSink& console) {
    XcpPollResult result;
    // A runtime that is already gone may have left results to collect, so an empty set of runtimes
    // alone is no reason to return.
    if (engine.runtimes.empty() && !engine.runtimes.has_ended_results()) return result;
    std::vector<XcpEvent> events;
    XcpLatestValues sampled;
    engine.runtimes.poll_xcp_runtimes(history, sampled, events);
    // A sample of a session still in the workspace is its live value, fresh as of now.
    const auto now = std::chrono::steady_clock::now();
    // Samples go in before the events are applied, so a tune read-back from the same poll ends up
    // as the live value of its variable.
    for (auto& [key, value] : sampled) {
        if (!find_xcp_session(engine.workspace, key.first)) continue;
        engine.live_values[key] = value;
        engine.live_value_times[key] = now;
        result.new_samples = true;
    }
    result.any_event = !events.empty();
    const EventApplier apply{engine, console, result};
    for (auto& event : events) std::visit(apply, event.body);
    // Read after the events, because their handlers stop runtimes. The early return leaves it
    // false, so idle polls do not report the end again.
    result.last_worker_ended = engine.runtimes.empty();
    return result;
}

}  // namespace narvo
