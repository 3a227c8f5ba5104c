#include "app/calibration.hpp"

#include <chrono>
#include <vector>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "views/calibration/runtime_events.hpp"
#include "views/calibration/transport.hpp"

namespace narvo {

namespace {

// Microseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t micros_after(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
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

void stop_measurement_and_settle_daq(AnalyzerApp& app, const std::function<void()>& stop) {
    XcpDaqStop running = running_daq_sessions(app.calibration);
    stop();
    if (running.session_ids.empty()) return;
    const ConsoleSink console = app.console_sink();
    settle_daq_stop(app.calibration, std::move(running), [&] {
        dispatch_idle_capture(app);
        (void)poll_calibration_sessions(app.calibration, nullptr, console);
    }, console);
    if (app.calibration.runtimes.empty()) app.measurement->hardware().release();
}

void calibration_step(AnalyzerApp& app, WindowPort& window) {
    if (app.calibration.runtimes.empty()) return;
    const bool measuring = app.measurement->is_measuring();
    if (!measuring) dispatch_idle_capture(app);
    SourceSampleHistory* history = measuring ? &app.signal_graphs.series.pushed_samples() : nullptr;
    const CalibrationPollResult polled = poll_calibration_sessions(app.calibration, history, app.console_sink());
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
