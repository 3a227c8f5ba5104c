/*
 * Ties the calibration sessions to the window's measurement and its hardware. A request waiting in
 * pending_action is carried out by apply_calibration_action, calibration_step polls the sessions
 * that run, and stop_measurement_and_settle_daq wraps a stop so that DAQ sessions running at that
 * moment are settled after it. Sessions and measurement share one hardware object, so its release
 * waits until no session runtime needs it.
 */
#include "app/calibration.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "views/calibration/definitions.hpp"
#include "views/calibration/runtime_events.hpp"
#include "views/calibration/transport.hpp"

namespace narvo {

namespace {

// Microseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t micros_after(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    // The count is signed, and a negative one would turn into a huge value in the unsigned cast. A
    // span of 2.5 ms gives 2500, one of -3 us gives 0.
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return span > 0 ? static_cast<std::uint64_t>(span) : 0;
}

// While no measurement runs, the captured frames of the opened bus are
// offered to the sessions only.
void dispatch_idle_capture(AnalyzerApp& app) {
    Receiver<CanFrame>* output = app.measurement->hardware().capture_output();
    if (!output) return;
    std::vector<CanFrame> frames;
    output->try_recv_all(frames);
    for (const auto& frame : frames) (void)app.calibration.runtimes.dispatch_xcp_frames(frame);
}

}  // namespace

void apply_calibration_action(AnalyzerApp& app) {
    // The slot is emptied before the action runs, so a request is tried once even when it fails.
    auto action = std::exchange(app.calibration.pending_action, std::nullopt);
    if (!action) return;
    CalibrationState& state = app.calibration;
    const ConsoleSink console = app.console_sink();
    // Both conditions are needed: a release with a session left or a measurement running would
    // take the hardware from under it.
    const auto release_when_idle = [&] {
        if (state.runtimes.empty() && !app.measurement->is_measuring()) app.measurement->hardware().release();
    };
    if (std::holds_alternative<CalibrationAction::AddSession>(action->body)) {
        (void)add_calibration_session(state, app.hardware_channels);
    } else if (const auto* remove = std::get_if<CalibrationAction::RemoveSession>(&action->body)) {
        remove_calibration_session(state, remove->session_id);
        release_when_idle();
    } else if (const auto* send = std::get_if<CalibrationAction::SendRequest>(&action->body)) {
        // The transport must be started before a connect or disconnect can be sent over it. Both
        // results land in `done`, so the one failure branch below stops the session whichever of
        // them failed.
        auto done = start_xcp_transport(state, send->session_id, app.hardware_channels, app.measurement->hardware(),
                                        app.measurement->device_discovery());
        if (done) {
            if (send->connect) session_view(state, send->session_id).connection = XcpConnectionState::Connecting;
            done = connect_xcp_session(state, send->session_id,
                                       send->connect ? XcpRequest{XcpRequest::Connect{}} : XcpRequest{XcpRequest::Disconnect{}});
        }
        if (!done) {
            stop_xcp_session(state, send->session_id, done.error(), console);
            release_when_idle();
        }
    }
}

void stop_measurement_and_settle_daq(AnalyzerApp& app, const std::function<void()>& stop) {
    // Taken before stop() runs, so that it names the sessions that were running when the stop was
    // asked for.
    XcpDaqStop running = running_daq_sessions(app.calibration);
    stop();
    if (running.session_ids.empty()) return;
    const ConsoleSink console = app.console_sink();
    // Each turn offers the captured frames to the sessions first and polls afterwards. The null
    // history means that samples arriving this late are not stored.
    settle_daq_stop(app.calibration, std::move(running), [&] {
        dispatch_idle_capture(app);
        (void)poll_calibration_sessions(app.calibration, nullptr, console);
    }, console);
    if (app.calibration.runtimes.empty()) app.measurement->hardware().release();
}

void calibration_step(AnalyzerApp& app, WindowPort& window) {
    if (take_definition_result(app.calibration, app.console_sink())) window.request_repaint();
    // Definition loads need no session runtime, so they are looked after before the early return
    // below.
    if (!app.calibration.definition_loads.empty()) window.request_repaint_after(std::chrono::milliseconds(50));
    if (app.calibration.runtimes.empty()) return;
    const bool measuring = app.measurement->is_measuring();
    if (!measuring) dispatch_idle_capture(app);
    SourceSampleHistory* history = measuring ? &app.signal_graphs.series.pushed_samples() : nullptr;
    const CalibrationPollResult polled = poll_calibration_sessions(app.calibration, history, app.console_sink());
    // Sent frames carry steady clock times, while the measurement counts microseconds from its
    // start. A frame sent 1.25 s after the start gets 1250000, one sent before it gets 0.
    if (const auto start = app.measurement->measurement_start()) {
        std::vector<CanFrame> sent;
        for (const auto& traffic : polled.traffic) {
            sent.push_back(traffic.frame);
            sent.back().timestamp_us = micros_after(*start, traffic.sent_at);
        }
        app.measurement->enqueue_live_frames(sent);
    }
    if (polled.last_worker_ended && !measuring) app.measurement->hardware().release();
    if (polled.any_event) window.request_repaint();
    window.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace narvo
