/*
 * Connects the script engine to a window's transmission and live measurement. Frames that scripts
 * send go into the queue of Transmit tab 1, and results of timer frames come back as the
 * workspace's status text. The live tap hands incoming frames to the engine through a host that it
 * builds on demand and drops after the drain, and it stops the timer worker when the measurement
 * stops.
 */
#include "script/window_link.hpp"
#include "script/timer_worker_control.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "script/work_meter.hpp"

namespace narvo {

// Bus 1 stands in when tab 1 has no editor state.
std::uint32_t WindowScriptHost::transmit_bus() const {
    const auto& states = transmit_.tabs.tx_editor_states;
    const auto found = states.find(1);
    return found == states.end() ? 1 : found->second.bus;
}

std::optional<Sender<TxWorkerCommand>> WindowScriptHost::tx_sender() const {
    const auto& worker = transmit_.tabs.side.worker;
    if (!worker) return std::nullopt;
    return worker->commands;
}

void WindowScriptHost::transmit(CanFrame frame) {
    // Read before the frame is moved into the queue below.
    script_work_meter.sent += frame.data().size();
    TxWindowOutput out;
    queue_tx_frame(transmit_.tabs.side, transmit_.tabs.tx_editor_states, tx_measurement_view(transmit_), 1, std::move(frame),
                   TxOriginTransmitTab{1, {}}, out);
    for (const auto& line : out.console) transmit_.console(line.level, line.text);
    transmit_.measurement.enqueue_live_frames(out.sent_frames);
    // Keeps an earlier request: a later frame that needs no repaint must not clear it.
    repaint_ = repaint_ || out.repaint;
}

void WindowScriptHost::console_line(std::string time_text, std::string text) {
    transmit_.console.push_at(ConsoleLevel::Script, text, std::move(time_text));
}

// Events of other origins are skipped. Each matching event overwrites the status text, so the last
// one in the list is what remains.
void apply_script_timer_tx_events(ScriptWorkspaceState& workspace, const std::vector<TxWorkerEvent>& events) {
    for (const TxWorkerEvent& event : events) {
        const auto* sent = std::get_if<tx_event::Transmitted>(&event);
        if (!sent) continue;
        const auto* origin = std::get_if<TxOriginScriptTimer>(&sent->origin);
        if (!origin) continue;
        // The script list may have become shorter since the frame was queued, so an index out of
        // range falls back to the bare number.
        const std::string name = origin->script_index < workspace.scripts.size()
                                     ? quoted_name(workspace.scripts[origin->script_index].name)
                                     : fmt::format("Script {}", origin->script_index);
        workspace.status_text = sent->result ? fmt::format("{} timer TX completed.", name)
                                             : fmt::format("{} timer TX failed: {}", name, sent->result.error());
    }
}

namespace {

class ScriptTap final : public LiveTap {
public:
    ScriptTap(std::function<ScriptEngine&()> engine, std::function<std::unique_ptr<WindowScriptHost>()> host)
        : engine_(std::move(engine)), host_(std::move(host)) {}

    TapVerdict on_frame(const CanFrame& frame) override {
        ScriptEngine& engine = engine_();
        const auto& scripts = engine.workspace.scripts;
        // With no armed script the frame passes without a host being built.
        if (std::none_of(scripts.begin(), scripts.end(), [](const ScriptItem& s) { return s.enabled && s.active; })) {
            return TapVerdict::Pass;
        }
        // One host serves every frame of a drain.
        if (!drain_host_) drain_host_ = host_();
        feed_frame_to_scripts(engine, *drain_host_, frame);
        return TapVerdict::Pass;
    }
    void after_frames() override {
        // Dropping the host here makes the next drain build a new one, with the transmit context
        // of that time.
        drain_host_.reset();
        end_script_frames(engine_());
    }
    void on_start(std::chrono::steady_clock::time_point start) override {
        begin_script_measurement(engine_().workspace, start);
    }
    InputsAfterStop on_stop() override {
        // Joins the worker, so it no longer runs when Release is returned.
        stop_script_worker(engine_().runtime.worker);
        return InputsAfterStop::Release;
    }

private:
    std::function<ScriptEngine&()> engine_;
    std::function<std::unique_ptr<WindowScriptHost>()> host_;
    std::unique_ptr<WindowScriptHost> drain_host_;
};

}  // namespace

std::unique_ptr<LiveTap> script_live_tap(std::function<ScriptEngine&()> engine,
                                         std::function<std::unique_ptr<WindowScriptHost>()> host) {
    return std::make_unique<ScriptTap>(std::move(engine), std::move(host));
}

}  // namespace narvo
