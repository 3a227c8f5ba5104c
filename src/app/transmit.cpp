/*
 * Ties the TX worker to the measurement and to the Transmit tabs. TransmitTap starts a worker when
 * the measurement starts and stops it at the stop; transmit_step serves it once per frame. The
 * calls collect console lines, sent frames and a repaint wish in a TxWindowOutput, and
 * apply_output is the one place that passes these on.
 */
#include "app/transmit.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/window_port.hpp"

namespace narvo {

namespace {

// Each open input sends under the lock it shares with the measurement.
std::vector<TxBackendLink> backend_links(HardwareSession& hardware) {
    std::vector<TxBackendLink> links;
    for (const OpenInput& input : hardware.inputs()) {
        // The lambda copies input.backend, so it does not depend on the OpenInput or the loop
        // variable after this function returns.
        links.push_back(TxBackendLink{input.bus, [backend = input.backend](const CanFrame& frame) -> std::expected<void, std::string> {
                                          std::lock_guard lock(backend->mutex);
                                          // Tested under the lock, so no other holder of it can
                                          // change the backend between the test and the send.
                                          if (!backend->backend) return std::unexpected(std::string("The input is closed."));
                                          return backend->backend->transmit(frame);
                                      }});
    }
    return links;
}

TxMeasurementView measurement_view(AnalyzerApp& app) {
    TxMeasurementView view;
    view.running = app.measurement_running;
    for (const OpenInput& input : app.measurement->hardware().inputs()) view.open_buses.insert(input.bus);
    return view;
}

void apply_output(AnalyzerApp& app, TxWindowOutput& out, WindowPort* window) {
    for (const auto& line : out.console) push_console_line(app, line.level, line.text);
    app.measurement->enqueue_live_frames(out.sent_frames);
    // The start and stop paths have no window at hand and pass null, so their repaint wish is
    // dropped.
    if (out.repaint && window != nullptr) window->request_repaint();
}

// Starts the worker over the measurement's open inputs (any earlier worker is
// stopped first) and hands it the periodic schedule.
void start_tx_worker(AnalyzerApp& app) {
    stop_tx_worker(app);
    const auto start = app.measurement->measurement_start();
    if (!start) return;
    auto spawned = spawn_tx_worker(backend_links(app.measurement->hardware()), *start);
    if (!spawned) {
        push_console_line(app, ConsoleLevel::Error, fmt::format("Failed to start the TX worker: {}", spawned.error()));
        return;
    }
    auto& side = app.transmit.side;
    side.worker.emplace(std::move(*spawned));
    // Cleared so that the update below does not measure the new worker's schedule against the one
    // its predecessor had.
    side.periodic_tx_fingerprint.clear();
    TxWindowOutput out;
    update_periodic_tx_schedule(side, app.transmit.tx_editor_states, out);
    apply_output(app, out, nullptr);
}

// The worker runs while the measurement does.
class TransmitTap final : public LiveTap {
public:
    explicit TransmitTap(AnalyzerApp& app) : app_(app) {}
    void on_start(std::chrono::steady_clock::time_point) override { start_tx_worker(app_); }
    InputsAfterStop on_stop() override {
        // The worker sends through the measurement's inputs, so it has to stop before Release is
        // answered.
        stop_tx_worker(app_);
        return InputsAfterStop::Release;
    }

private:
    AnalyzerApp& app_;
};

}  // namespace

void stop_tx_worker(AnalyzerApp& app) {
    TxWindowOutput out;
    narvo::stop_tx_worker(app.transmit.side, app.transmit.tx_editor_states, out);
    apply_output(app, out, nullptr);
}

std::unique_ptr<LiveTap> transmit_live_tap(AnalyzerApp& app) { return std::make_unique<TransmitTap>(app); }

void transmit_step(AnalyzerApp& app, WindowPort& window) {
    auto& transmit = app.transmit;
    const auto measurement = measurement_view(app);
    TxWindowOutput out;
    // Taken out before it is looked at, so a request is tried once even if its tab is gone or
    // prepare_tx_send yields nothing.
    if (const auto instance = std::exchange(transmit.pending_tx_send, std::nullopt)) {
        if (auto state = transmit.tx_editor_states.find(*instance); state != transmit.tx_editor_states.end()) {
            if (auto send = prepare_tx_send(state->second, *instance)) {
                queue_tx_frame(transmit.side, transmit.tx_editor_states, measurement, *instance, std::move(send->first),
                               std::move(send->second), out);
            }
        }
    }
    pump_tx_worker_events(transmit.side, transmit.tx_editor_states, measurement, out);
    apply_output(app, out, &window);
}

}  // namespace narvo
