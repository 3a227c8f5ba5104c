/*
 * Ties the TX worker's life to the measurement and carries out what the window asks of it.
 * `TransmitTap` starts the worker when the measurement starts and stops it when the measurement
 * stops, while `transmit_step` handles a pending send and then the worker's reports. The
 * operations write their results into a `TxWindowOutput`, and `apply_output` passes its console
 * lines and sent frames on, so a caller that skips it would lose them.
 */
#include "transmit/live_link.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace narvo {

namespace {

// Each open input sends under the lock it shares with the measurement.
std::vector<TxBackendLink> backend_links(HardwareSession& hardware) {
    std::vector<TxBackendLink> links;
    for (const OpenInput& input : hardware.inputs()) {
        // The closure keeps its own copy of the backend pointer, because `input` refers to a loop
        // element and the worker calls the closure later.
        links.push_back(TxBackendLink{input.bus, [backend = input.backend](const CanFrame& frame) -> std::expected<void, std::string> {
                                          std::lock_guard lock(backend->mutex);
                                          // Tested under the lock, so that a closing which takes
                                          // the same mutex cannot fall between the test and the
                                          // send.
                                          if (!backend->backend) return std::unexpected(std::string("The input is closed."));
                                          return backend->backend->transmit(frame);
                                      }});
    }
    return links;
}

TxMeasurementView measurement_view(const TransmitContext& context) {
    TxMeasurementView view;
    view.running = context.measuring;
    for (const OpenInput& input : context.measurement.hardware().inputs()) view.open_buses.insert(input.bus);
    return view;
}

// Returns whether the window should draw again.
bool apply_output(const TransmitContext& context, TxWindowOutput& out) {
    for (const auto& line : out.console) context.console(line.level, line.text);
    context.measurement.enqueue_live_frames(out.sent_frames);
    return out.repaint;
}

// Starts the worker over the measurement's open inputs (any earlier worker is
// stopped first) and hands it the periodic schedule.
void start_tx_worker(const TransmitContext& context) {
    stop_tx_worker(context);
    const auto start = context.measurement.measurement_start();
    // Without a start time there is nothing to hand the worker as its time base, so none is
    // started; the earlier one stays stopped.
    if (!start) return;
    auto spawned = spawn_tx_worker(backend_links(context.measurement.hardware()), *start);
    if (!spawned) {
        context.console(ConsoleLevel::Error, fmt::format("Failed to start the TX worker: {}", spawned.error()));
        return;
    }
    auto& side = context.tabs.side;
    side.worker.emplace(std::move(*spawned));
    // The new worker holds no schedule yet, so nothing recorded for an earlier one may count as
    // already sent.
    side.periodic_tx_fingerprint.clear();
    TxWindowOutput out;
    update_periodic_tx_schedule(side, context.tabs.tx_editor_states, out);
    apply_output(context, out);
}

// The worker runs while the measurement does.
class TransmitTap final : public LiveTap {
public:
    explicit TransmitTap(std::function<TransmitContext()> context) : context_(std::move(context)) {}
    // The time passed in is not used; `start_tx_worker` asks the measurement for its start.
    void on_start(std::chrono::steady_clock::time_point) override { start_tx_worker(context_()); }
    InputsAfterStop on_stop() override {
        // The worker has to end before the inputs are released, since its links send through them.
        stop_tx_worker(context_());
        return InputsAfterStop::Release;
    }

private:
    std::function<TransmitContext()> context_;
};

}  // namespace

void stop_tx_worker(const TransmitContext& context) {
    TxWindowOutput out;
    stop_tx_worker(context.tabs.side, context.tabs.tx_editor_states, out);
    apply_output(context, out);
}

std::unique_ptr<LiveTap> transmit_live_tap(std::function<TransmitContext()> context) {
    return std::make_unique<TransmitTap>(std::move(context));
}

void queue_tx_frame_now(const TransmitContext& context, CanFrame frame) {
    const TxMeasurementView measurement = measurement_view(context);
    // Checked before the bus, so a stopped measurement is reported as such and not as a missing
    // input.
    if (!measurement.running) {
        context.console(ConsoleLevel::Warning, "Cannot transmit: hardware not started.");
        return;
    }
    if (!measurement.open_buses.contains(frame.bus)) {
        context.console(ConsoleLevel::Warning, fmt::format("No active hardware input is mapped to Bus {}.", frame.bus));
        return;
    }
    TxWindowOutput out;
    queue_tx_frame(context.tabs.side, context.tabs.tx_editor_states, measurement, 1, std::move(frame),
                   TxOriginTransmitTab{1, std::nullopt}, out);
    apply_output(context, out);
}

bool transmit_step(const TransmitContext& context) {
    TransmitTabs& transmit = context.tabs;
    const auto measurement = measurement_view(context);
    TxWindowOutput out;
    // The exchange clears the request before it is carried out, so a refused send is not tried
    // again at the next step.
    if (const auto instance = std::exchange(transmit.pending_tx_send, std::nullopt)) {
        // The tab may be gone by now; its request is then dropped.
        if (auto state = transmit.tx_editor_states.find(*instance); state != transmit.tx_editor_states.end()) {
            if (auto send = prepare_tx_send(state->second, *instance)) {
                queue_tx_frame(transmit.side, transmit.tx_editor_states, measurement, *instance, std::move(send->first),
                               std::move(send->second), out);
            }
        }
    }
    pump_tx_worker_events(transmit.side, transmit.tx_editor_states, measurement, out);
    // Replaces what the previous step left here, so a reader of these events has to take them
    // between two steps.
    transmit.unclaimed_events = std::move(out.other_events);
    return apply_output(context, out);
}

}  // namespace narvo
