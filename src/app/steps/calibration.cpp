/*
 * Gives the XCP sessions their share of a frame and of a measurement's start and stop, moving
 * frames between the measurement, the session workers and the traffic log. In calibration_step the
 * workers are polled, and the frames they sent go to the live queue while measuring and to the
 * kept post-logging frames otherwise. The tab's pending action is applied by a separate call,
 * which the answer of a file dialog enters again. The post-logging anchor is cleared both when a
 * measurement starts and once it has stopped.
 */
#include "app/steps/calibration.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "base/saturating.hpp"
#include "views/calibration/actions.hpp"
#include "views/calibration/settings.hpp"
#include "xcp/session_definitions.hpp"
#include "xcp/session_workers.hpp"
#include "xcp/traffic_log.hpp"
#include "xcp/worker_events.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

// Microseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t micros_after(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    // The count is signed, so an earlier `to` shows up as a negative span; cast straight to
    // unsigned it would turn into a huge timestamp.
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return span > 0 ? static_cast<std::uint64_t>(span) : 0;
}

// The newest frame the window holds: the frame list's last, or the last post-logging XCP frame.
std::uint64_t newest_known_timestamp(const AnalyzerApp& app) {
    // Only the last element of each list is read, so the result is the newest just as long as both
    // lists are in time order. With both empty it is 0.
    std::uint64_t newest = 0;
    const FrameList& frames = app.measurement->store().frame_list;
    if (!frames.empty()) newest = frames.back().timestamp_us;
    const auto& kept = app.measurement->post_logging_xcp_frames();
    if (!kept.empty()) newest = std::max(newest, kept.back().timestamp_us);
    return newest;
}

// The measuring flag and the newest timestamp are read at the call, so build the log at the point
// whose state it should describe. The writer pointer is null without a temporary log and otherwise
// points at the measurement's own writer.
XcpTrafficLog traffic_log(AnalyzerApp& app) {
    auto& writer = app.measurement->temporary_log_writer();
    return XcpTrafficLog{writer ? &*writer : nullptr, app.measurement->is_measuring(), app.measurement->measurement_start(),
                         newest_known_timestamp(app), app.console_sink()};
}

// While no measurement runs, the captured frames of the opened bus are
// offered to the sessions; their unclaimed responses are kept as post-logging XCP frames.
void dispatch_idle_capture(AnalyzerApp& app) {
    Receiver<CanFrame>* output = app.measurement->hardware().capture_output();
    if (!output) return;
    std::vector<CanFrame> frames;
    output->try_recv_all(frames);
    if (frames.empty()) return;
    // Taken once for the batch, so its frames are all stamped against the same newest timestamp
    // and the same clock reading.
    const std::uint64_t newest = newest_known_timestamp(app);
    const auto now = std::chrono::steady_clock::now();
    std::vector<bool> claimed;
    claimed.reserve(frames.size());
    for (auto& frame : frames) {
        // Stamping comes before the dispatch, so the sessions get the frame with its post-logging
        // time. `claimed` gains one flag per frame, at the frame's own index.
        stamp_post_logging_xcp_frame(app.xcp, frame, newest, now);
        claimed.push_back(app.xcp.runtimes.dispatch_xcp_frames(frame));
    }
    const auto kept = retained_xcp_responses(app.xcp, std::move(frames), claimed);
    app.measurement->preserve_post_logging_xcp(kept);
}

// The Log Monitor's XCP frame identifiers, made again when a session's transport changed.
void refresh_xcp_frame_ids(AnalyzerApp& app) {
    const std::vector<XcpSession>& sessions = app.xcp.workspace.sessions;
    std::vector<XcpTransportConfig>& made_from = app.xcp.frame_id_transports;
    // Compares transports in order and in number, so removing one of two sessions rebuilds the
    // list as well, while a change elsewhere in a session does not.
    if (std::ranges::equal(sessions, made_from, {}, &XcpSession::transport)) return;
    made_from.clear();
    for (const XcpSession& session : sessions) made_from.push_back(session.transport);
    app.log_monitor.xcp_frame_ids = configured_xcp_frame_ids(app.xcp.workspace);
}

bool calibration_tab_open(const AnalyzerApp& app) {
    for (const auto& workspace : app.workspaces) {
        bool found = false;
        workspace.dock_state.for_each_tab([&](const dock::TabLocation&, const TabId& tab) {
            if (tab.kind == TabKind::Calibration) found = true;
        });
        if (found) return true;
    }
    return false;
}

// A definition row's button: the file dialog, whose answer is applied as the load or save.
void ask_for_definition_file(AnalyzerApp& app, const CalibrationAction::ChooseDefinitionFile& choose) {
    using Kind = CalibrationAction::ChooseDefinitionFile::Kind;
    FileDialogRequest request;
    request.mode = choose.kind == Kind::SaveA2l ? FileDialogMode::SaveFile : FileDialogMode::OpenFile;
    request.filters = {choose.kind == Kind::OpenElf ? FileFilter{"ELF / AXF", {"elf", "axf", "out"}}
                                                    : FileFilter{"ASAM MCD-2 MC", {"a2l"}}};
    request.file_name = choose.proposed_name;
    // `choose` is captured by value because the caller resets the action it refers to as soon as
    // this function returns. An empty path list changes nothing.
    app.dialogs.file_dialog(std::move(request), [choose](AnalyzerApp& window, std::vector<std::filesystem::path> paths) {
        if (paths.empty()) return;
        CalibrationAction action;
        switch (choose.kind) {
            case Kind::OpenElf: action.body = CalibrationAction::LoadElf{choose.session_id, paths.front()}; break;
            case Kind::OpenA2l: action.body = CalibrationAction::LoadA2l{choose.session_id, paths.front()}; break;
            case Kind::SaveA2l:
                action.body = CalibrationAction::SaveA2l{choose.session_id, with_a2l_extension(paths.front())};
                break;
        }
        // The answer takes the same slot as a button press and is applied at once. Its body is a
        // load or a save, so no second dialog opens.
        window.calibration.pending_action = std::move(action);
        apply_calibration_action(window);
    });
}

}  // namespace

void apply_calibration_action(AnalyzerApp& app) {
    // Emptying the slot while taking the action keeps it from being applied again in the next
    // frame.
    auto action = std::exchange(app.calibration.pending_action, std::nullopt);
    if (const auto* choose = action ? std::get_if<CalibrationAction::ChooseDefinitionFile>(&action->body) : nullptr) {
        ask_for_definition_file(app, *choose);
        action.reset();
    }
    // Replaced variable changes can wait without an action, so a missing action alone is no reason
    // to return.
    if (!action && app.calibration.replaced_variable_changes.empty()) return;
    const XcpTrafficLog log = traffic_log(app);
    const auto now = std::chrono::steady_clock::now();
    // One microsecond past the newest frame: with 5000 as the newest, the interval opens at 5001.
    // Saturating keeps the largest value from wrapping to 0.
    const std::uint64_t after_newest = saturating_add(log.newest_timestamp_us, 1);
    CalibrationActionContext context{app.hardware_channels,
                                     app.measurement->hardware(),
                                     app.measurement->device_discovery(),
                                     app.measurement->is_measuring(),
                                     app.console_sink(),
                                     now};
    // These callbacks hold `log`, `after_newest` and `now` by reference, so the context must not
    // be used after this function returns.
    context.open_traffic_interval = [&](const std::string& id) { open_xcp_traffic_interval(app.xcp, log, id, after_newest); };
    context.close_traffic_interval = [&](const std::string& id) { close_xcp_traffic_interval(log, id, now); };
    context.drop_disk_window_when_idle = [&] {
        if (!app.measurement->is_measuring() && app.xcp.runtimes.empty()) {
            release_disk_log(app.disk_log, app.log_monitor, app.measurement->store());
            // The tabs leave the stretch too: were they left where they were, the
            // next turn would read it from disk again while the XCP frames come in.
            start_log_monitors_at_end(app.disk_log, app.log_monitor);
        }
    };
    apply_calibration_actions(app.xcp, app.calibration, std::move(action), context);
}

void open_xcp_traffic_at_measurement_start(AnalyzerApp& app) {
    app.xcp.post_logging_anchor.reset();
    const XcpTrafficLog log = traffic_log(app);
    for (const auto& session : app.xcp.workspace.sessions) {
        if (app.xcp.runtimes.contains(session.id)) open_xcp_traffic_interval(app.xcp, log, session.id, 0);
    }
}

void stop_measurement_and_settle_daq(AnalyzerApp& app, const std::function<void()>& stop) {
    // Collected before stop() runs, because afterwards the sessions can no longer be told by their
    // running DAQ.
    XcpDaqStop running = running_daq_sessions(app.xcp);
    // The running sessions' intervals end at the stop, while the recording still takes them.
    const XcpTrafficLog log = traffic_log(app);
    const auto now = std::chrono::steady_clock::now();
    // Microseconds since the start: a stop after 2.5 s gives 2500000. Without a start time it is
    // 0.
    const std::uint64_t stop_time = log.measurement_start ? micros_after(*log.measurement_start, now) : 0;
    for (const auto& session : app.xcp.workspace.sessions) {
        if (app.xcp.runtimes.contains(session.id)) write_xcp_traffic_close(log, session.id, stop_time);
    }
    stop();
    app.xcp.post_logging_anchor.reset();
    if (running.session_ids.empty()) return;
    const ConsoleSink console = app.console_sink();
    // The window's frames do not run during this wait, so the callback itself drains the capture
    // and polls the workers. The null history means that samples arriving now are not stored.
    settle_daq_stop(app.xcp, std::move(running), [&] {
        dispatch_idle_capture(app);
        (void)poll_xcp_sessions(app.xcp, nullptr, console);
    }, console);
    // Sessions that did not settle are stopped, which may leave no worker that needs the bus.
    if (app.xcp.runtimes.empty()) app.measurement->hardware().release();
}

void calibration_step(AnalyzerApp& app, WindowPort& window) {
    const auto now = std::chrono::steady_clock::now();
    const DefinitionTakeover taken = take_definition_result(app.xcp, app.console_sink(), now);
    if (taken.a2l_session_id) drop_session_tune_texts(app.calibration, *taken.a2l_session_id);
    if (taken.taken) window.request_repaint();
    if (app.xcp.definition_busy()) window.request_repaint_after(std::chrono::milliseconds(50));
    if (track_definition_files(app.xcp, calibration_tab_open(app), now)) {
        window.request_repaint_after(kDefinitionCheckInterval);
    }
    app.calibration.graph_instances = app.signal_graph_instances_in_workspace();
    refresh_xcp_frame_ids(app);
    // With no worker running, the step ends here, and the capture is not drained either.
    if (app.xcp.runtimes.empty()) {
        // The tune results of a worker that ended: what it did not send.
        if (app.xcp.runtimes.has_ended_results() && poll_xcp_sessions(app.xcp, nullptr, app.console_sink()).any_event) {
            window.request_repaint();
        }
        return;
    }
    // Read once, so the capture drain, the sample history and the destination of the sent frames
    // agree within this step.
    const bool measuring = app.measurement->is_measuring();
    if (!measuring) dispatch_idle_capture(app);
    SourceSampleHistory* history = measuring ? &app.signal_graphs.series.pushed_samples() : nullptr;
    const XcpPollResult polled = poll_xcp_sessions(app.xcp, history, app.console_sink());
    // Built after the idle dispatch, so its newest timestamp takes in the responses just kept.
    const XcpTrafficLog log = traffic_log(app);
    for (const auto& id : polled.ended) close_xcp_traffic_interval(log, id, now);
    std::vector<CanFrame> sent;
    for (const auto& traffic : polled.traffic) {
        sent.push_back(traffic.frame);
        if (const auto start = app.measurement->measurement_start()) {
            // Uses the time of sending, not of this poll: a frame sent 1.5 ms after the start gets
            // 1500, and one sent before it gets 0.
            sent.back().timestamp_us = micros_after(*start, traffic.sent_at);
        } else {
            stamp_post_logging_xcp_frame(app.xcp, sent.back(), log.newest_timestamp_us, traffic.sent_at);
        }
    }
    if (measuring) {
        app.measurement->enqueue_live_frames(sent);
    } else {
        app.measurement->preserve_post_logging_xcp(sent);
    }
    // During a measurement the hardware stays open, since the measurement still uses it.
    if (polled.last_worker_ended && !measuring) app.measurement->hardware().release();
    if (polled.any_event) window.request_repaint();
    // Samples come far more often than the display refreshes.
    if (polled.new_samples) window.request_repaint_for_new_data();
    // Keeps the workers polled about ten times a second even when nothing else draws the window.
    window.request_repaint_after(std::chrono::milliseconds(100));
    // A session gone silent: its values are drawn as stale once they are.
    if (const auto staling = next_xcp_value_staling(app.xcp, now)) {
        // The cast drops the fraction, so 40.7 ms becomes 40; the added millisecond puts the
        // repaint at 41, after the values have gone stale and not just before.
        window.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(*staling - now) + std::chrono::milliseconds(1));
    }
}

}  // namespace narvo
