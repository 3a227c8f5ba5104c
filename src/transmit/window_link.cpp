/*
 * Runs the window's side of transmission: it queues frames and schedules for the TX worker and
 * applies what the worker reports. The lower operations work on the tab states and a
 * `TxWorkerHandle` and collect their effects in a `TxWindowOutput`; the functions taking a
 * `TransmitContext` call them and then pass that output on through `apply_output`. A manual send
 * goes from `prepare_tx_send` to `queue_tx_frame`, and its outcome comes back later as an event
 * handled in `handle_tx_worker_event`. The stored fingerprint has to be cleared whenever the
 * worker changes, or a new worker would not receive an unchanged schedule.
 */
#include "transmit/window_link.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "transmit/frame_build.hpp"

namespace narvo {

namespace {

void set_status(TxEditorStates& states, std::uint64_t instance, std::string text) {
    // Uses `find`, so a report for a tab that no longer exists is dropped and does not create an
    // empty tab.
    if (auto it = states.find(instance); it != states.end()) it->second.tx_status = std::move(text);
}

std::string sent_line(const CanFrame& frame) {
    // The width follows the value, not the extended flag: 0x7FF prints as 0x7FF, 0x800 as
    // 0x00000800.
    const auto id = frame.id > kMaxStandardId ? fmt::format("0x{:08X}", frame.id) : fmt::format("0x{:03X}", frame.id);
    return fmt::format("TX {} Ch {} [{}]", id, frame.bus, frame.data_hex());
}

void increment_row_bytes(TxEditorState& state, std::size_t row_index, const CanFrame& frame) {
    // The send was queued earlier, and the row may have been removed since.
    if (row_index >= state.rows.size()) return;
    auto& row = state.rows[row_index];
    if (row.dbc_message) return;
    const auto data = frame.data();
    // The smallest of these lengths keeps every index below inside the row's texts, its flags and
    // the sent data.
    const std::size_t n = std::min({static_cast<std::size_t>(row.dlc), row.data_bytes.size(),
                                    row.auto_increment_bytes.size(), data.size(), std::size_t{64}});
    for (std::size_t i = 0; i < n; ++i) {
        if (!row.auto_increment_bytes[i]) continue;
        // Counts on from the byte that was sent, not from the row's current text. The cast wraps
        // 255 to 0.
        const auto next = static_cast<std::uint8_t>(data[i] + 1);
        // Written in the row's own format, because the next send parses this text again: after a
        // sent 0x0F it is "10" in hexadecimal and "16" in decimal.
        row.data_bytes[i] = row.data_format == TxDataFormat::Decimal ? fmt::format("{}", next) : fmt::format("{:02X}", next);
    }
    // The editor shows the selected row's bytes, so its copy has to follow.
    if (state.selected_row == row_index) state.data_bytes = row.data_bytes;
}

// Each open input sends under the lock it shares with the measurement.
std::vector<TxBackendLink> backend_links(HardwareSession& hardware) {
    std::vector<TxBackendLink> links;
    for (const OpenInput& input : hardware.inputs()) {
        // Captures the backend pointer by value, since the closure outlives the loop variable.
        links.push_back(TxBackendLink{input.bus, [backend = input.backend](const CanFrame& frame) -> std::expected<void, std::string> {
                                          std::lock_guard lock(backend->mutex);
                                          // The test shares the lock with the send, so an input
                                          // closed under the same mutex cannot vanish between the
                                          // two.
                                          if (!backend->backend) return std::unexpected(std::string("The input is closed."));
                                          return backend->backend->transmit(frame);
                                      }});
    }
    return links;
}

// Returns whether the window should draw again.
bool apply_output(const TransmitContext& context, TxWindowOutput& out) {
    for (const auto& line : out.console) context.console(line.level, line.text);
    context.measurement.enqueue_live_frames(out.sent_frames);
    const auto hand_over = [](std::vector<TxWorkerEvent>& reports, std::vector<TxWorkerEvent>* owner) {
        // Without an owner the reports are dropped.
        if (owner == nullptr) return;
        // Appends, so reports the owner has not taken yet stay in the queue.
        for (auto& event : reports) owner->push_back(std::move(event));
    };
    hand_over(out.script_timer_reports, context.script_timer_reports);
    hand_over(out.log_stream_reports, context.log_stream_reports);
    return out.repaint;
}

// Starts the worker over the measurement's open inputs (any earlier worker is
// stopped first) and hands it the periodic schedule.
void start_tx_worker(const TransmitContext& context) {
    stop_tx_worker(context);
    const auto start = context.measurement.measurement_start();
    // No start time means no running measurement to send for; the earlier worker is stopped all
    // the same.
    if (!start) return;
    auto spawned = spawn_tx_worker(backend_links(context.measurement.hardware()), *start);
    if (!spawned) {
        context.console(ConsoleLevel::Error, fmt::format("Failed to start the TX worker: {}", spawned.error()));
        return;
    }
    auto& side = context.tabs.side;
    side.worker.emplace(std::move(*spawned));
    // An empty fingerprint makes the first schedule with an armed row differ, so the new worker
    // receives it.
    side.periodic_tx_fingerprint.clear();
    TxWindowOutput out;
    update_periodic_tx_schedule(side, context.tabs.tx_editor_states, out);
    apply_output(context, out);
}

// The worker runs while the measurement does.
class TransmitTap final : public LiveTap {
public:
    explicit TransmitTap(std::function<TransmitContext()> context) : context_(std::move(context)) {}
    void on_start(std::chrono::steady_clock::time_point) override { start_tx_worker(context_()); }
    InputsAfterStop on_stop() override {
        // Stops the worker while the inputs are still there, as its links send through them.
        stop_tx_worker(context_());
        return InputsAfterStop::Release;
    }

private:
    std::function<TransmitContext()> context_;
};

}  // namespace

std::optional<std::pair<CanFrame, TxOrigin>> prepare_tx_send(TxEditorState& state, std::uint64_t instance) {
    auto frame = build_tx_send_frame(state);
    // A refusal changes nothing but the status line; the row and the identifier text stay as
    // typed.
    if (!frame) {
        state.tx_status = std::move(frame.error());
        return std::nullopt;
    }
    TxOriginTransmitTab origin{instance, std::nullopt};
    // The same test as in `build_tx_send_frame`, so the row written back is the one the frame was
    // built from.
    if (state.selected_row && *state.selected_row < state.rows.size()) {
        auto& row = state.rows[*state.selected_row];
        // The row takes over the typed identifier, which its periodic sends then use too.
        row.id = frame->id;
        row.id_set = true;
        row.is_extended = frame->is_extended;
        // Normalises the text: "0x1a" becomes "1A".
        state.id_text = fmt::format("{:X}", frame->id);
        // Naming the row lets the report of this send increment its marked bytes.
        origin.row = *state.selected_row;
    }
    return std::pair{std::move(*frame), TxOrigin(origin)};
}

bool queue_tx_frame(TxWindowSide& side, TxEditorStates& states, const TxMeasurementView& measurement,
                    std::uint64_t instance, CanFrame frame, TxOrigin origin, TxWindowOutput& out) {
    // The bus is tested before the running state, and this refusal goes to the status line without
    // a console line.
    if (!measurement.open_buses.contains(frame.bus)) {
        set_status(states, instance, fmt::format("No active hardware input is mapped to Bus {}.", frame.bus));
        return false;
    }
    if (!measurement.running) {
        set_status(states, instance, "Start measurement before transmitting.");
        out.console.push_back({ConsoleLevel::Warning, "Cannot transmit: hardware not started."});
        return false;
    }
    // Possible while measuring: the worker may have failed to start.
    if (!side.worker) {
        set_status(states, instance, "TX worker is not running.");
        out.console.push_back({ConsoleLevel::Error, "TX worker is not running."});
        return false;
    }
    // The frame is moved into the command, so it must not be read after this. Success means
    // queued; whether the frame went out is told by a later event.
    if (side.worker->commands.send(tx_command::SendFrame{std::move(frame), std::move(origin)})) {
        set_status(states, instance, "TX queued.");
        return true;
    }
    const std::string message = "Failed to queue TX frame: the TX worker has ended.";
    set_status(states, instance, message);
    out.console.push_back({ConsoleLevel::Error, message});
    return false;
}

void update_periodic_tx_schedule(TxWindowSide& side, TxEditorStates& states, TxWindowOutput& out) {
    auto schedule = build_periodic_tx_schedule(states);
    // The refused rows are part of what the user sees: a change in them shows again.
    std::string fingerprint = schedule.fingerprint;
    // The first row of tab 2, when refused, adds "|!2:0".
    for (const auto& refused : schedule.refused) fingerprint += fmt::format("|!{}:{}", refused.instance, refused.row);
    // Runs once per GUI frame while measuring, so an unchanged schedule has to end here. With no
    // armed rows the fingerprint is empty and equals a cleared one, so a fresh worker is sent
    // nothing.
    if (fingerprint == side.periodic_tx_fingerprint) return;
    // Stored before the send, so a failure below is reported once and not again at every frame.
    side.periodic_tx_fingerprint = std::move(fingerprint);
    std::map<std::uint64_t, std::vector<std::string>> refused_by_tab;
    for (const auto& refused : schedule.refused) {
        // `at` finds both, since the schedule was built from these same states just above.
        const auto& row = states.at(refused.instance).rows.at(refused.row);
        // A row not numbered yet (its tab not drawn since it was read) shows its position.
        const std::uint64_t number = row.no != 0 ? row.no : refused.row + 1;
        // Grouped by tab because a tab has one status line: two refused rows are named in one
        // message instead of the second replacing the first.
        refused_by_tab[refused.instance].push_back(fmt::format("row {} ({})", number, refused.reason));
    }
    for (const auto& [instance, rows] : refused_by_tab) {
        const auto text = fmt::format("Periodic TX: not sending {}.", fmt::join(rows, ", "));
        set_status(states, instance, text);
        out.console.push_back({ConsoleLevel::Warning, text});
    }
    // Without a worker the messages above still appear. The whole list is sent, also an empty one
    // after the last armed row is disarmed.
    if (side.worker && !side.worker->commands.send(tx_command::UpdatePeriodic{std::move(schedule.entries)})) {
        out.console.push_back(
            {ConsoleLevel::Error, "Failed to update periodic TX worker: the TX worker has ended."});
    }
}

void handle_tx_worker_event(TxEditorStates& states, TxWorkerEvent event, TxWindowOutput& out) {
    auto* sent = std::get_if<tx_event::Transmitted>(&event);
    const auto* tab = sent ? std::get_if<TxOriginTransmitTab>(&sent->origin) : nullptr;
    if (sent == nullptr || tab == nullptr) {
        // Copied, not moved, because the event itself is still handed on below with its frame.
        if (sent && sent->result) out.sent_frames.push_back(sent->frame);
        // Read before the event is moved, since `sent` points into it.
        const bool of_script_timer = sent && std::holds_alternative<TxOriginScriptTimer>(sent->origin);
        (of_script_timer ? out.script_timer_reports : out.log_stream_reports).push_back(std::move(event));
        return;
    }
    if (!sent->result) {
        set_status(states, tab->instance, sent->result.error());
        out.console.push_back({ConsoleLevel::Error, sent->result.error()});
        return;
    }
    // With the tab gone, the status and the increment are skipped, but the frame still went out
    // and is passed on below.
    if (auto it = states.find(tab->instance); it != states.end()) {
        it->second.tx_status = sent_line(sent->frame);
        if (tab->row) increment_row_bytes(it->second, static_cast<std::size_t>(*tab->row), sent->frame);
    }
    // Moved last, as the status line and the increment read it first.
    out.sent_frames.push_back(std::move(sent->frame));
}

void pump_tx_worker_events(TxWindowSide& side, TxEditorStates& states, const TxMeasurementView& measurement,
                           TxWindowOutput& out) {
    if (side.worker) {
        // One lock per GUI frame: the worker never waits on the window's drain mid-pass.
        std::vector<TxWorkerEvent> events;
        side.worker->events.try_recv_all(events);
        for (auto& event : events) handle_tx_worker_event(states, std::move(event), out);
        // The events were moved from, but the vector keeps its size, so this still tells whether
        // some arrived.
        out.repaint = out.repaint || !events.empty();
    }
    // Comes after the events, so bytes they incremented in an armed row are already in the
    // schedule built here.
    if (measurement.running) update_periodic_tx_schedule(side, states, out);
}

void stop_tx_worker(TxWindowSide& side, TxEditorStates& states, TxWindowOutput& out) {
    if (side.worker) {
        // The shutdown returns the reports not drained yet, so sends that finished late still
        // reach the status lines and the live intake.
        auto events = shut_down_tx_worker(*side.worker);
        side.worker.reset();
        for (auto& event : events) handle_tx_worker_event(states, std::move(event), out);
    }
    // Cleared even when no worker was there, so the next one starts without a remembered schedule.
    side.periodic_tx_fingerprint.clear();
}

TxMeasurementView tx_measurement_view(const TransmitContext& context) {
    TxMeasurementView view;
    view.running = context.measuring;
    // Being a set, `open_buses` holds a bus once even when two inputs carry it.
    for (const OpenInput& input : context.measurement.hardware().inputs()) view.open_buses.insert(input.bus);
    return view;
}

void stop_tx_worker(const TransmitContext& context) {
    TxWindowOutput out;
    stop_tx_worker(context.tabs.side, context.tabs.tx_editor_states, out);
    apply_output(context, out);
}

std::unique_ptr<LiveTap> transmit_live_tap(std::function<TransmitContext()> context) {
    return std::make_unique<TransmitTap>(std::move(context));
}

bool queue_tx_frame_now(const TransmitContext& context, CanFrame frame) {
    const TxMeasurementView measurement = tx_measurement_view(context);
    // These two checks repeat those of `queue_tx_frame` in the other order and answer on the
    // console, where that function would put a missing bus into a tab's status line alone.
    if (!measurement.running) {
        context.console(ConsoleLevel::Warning, "Cannot transmit: hardware not started.");
        return false;
    }
    if (!measurement.open_buses.contains(frame.bus)) {
        context.console(ConsoleLevel::Warning, fmt::format("No active hardware input is mapped to Bus {}.", frame.bus));
        return false;
    }
    TxWindowOutput out;
    const bool queued = queue_tx_frame(context.tabs.side, context.tabs.tx_editor_states, measurement, 1, std::move(frame),
                                       TxOriginTransmitTab{1, std::nullopt}, out);
    apply_output(context, out);
    return queued;
}

bool transmit_step(const TransmitContext& context) {
    TransmitTabs& transmit = context.tabs;
    const auto measurement = tx_measurement_view(context);
    TxWindowOutput out;
    // Taken and cleared in one step, so one request gives at most one send, even if it is refused.
    if (const auto instance = std::exchange(transmit.pending_tx_send, std::nullopt)) {
        // A request from a tab removed in the meantime is dropped.
        if (auto state = transmit.tx_editor_states.find(*instance); state != transmit.tx_editor_states.end()) {
            if (auto send = prepare_tx_send(state->second, *instance)) {
                queue_tx_frame(transmit.side, transmit.tx_editor_states, measurement, *instance, std::move(send->first),
                               std::move(send->second), out);
            }
        }
    }
    // Runs with or without a send request, as reports and schedule changes arrive independently of
    // it.
    pump_tx_worker_events(transmit.side, transmit.tx_editor_states, measurement, out);
    return apply_output(context, out);
}

}  // namespace narvo
