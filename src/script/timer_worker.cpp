/*
 * Runs timer blocks on a worker thread, on a snapshot whose cells stay shared with the window. The
 * loop turns armed scripts into slots of script and period, runs the slots that are due, moves
 * them along their grid and sleeps on the command channel until the earliest deadline. Blocks
 * leave actions and log lines in the snapshot; after a tick the actions become frames for the TX
 * worker and the lines become reports. A script that stops or fails is switched off in the
 * snapshot and reported, and its slots then leave the schedule.
 */
#include "script/timer_worker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "script/actions.hpp"
#include "script/interpreter.hpp"

namespace narvo {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

// Clearing the flags in the snapshot is what makes the loop drop the script's slots. The name and
// run number travel with the index so that the window can find the script even if its list has
// shifted since the snapshot. An index out of range still sends the text, with an empty name and
// run number 0.
void report_script_stopped(ScriptWorkerInputs& in, std::size_t index, std::string text) {
    std::string name;
    std::uint64_t run_number = 0;
    if (index < in.copy.scripts.size()) {
        ScriptItem& script = in.copy.scripts[index];
        script.running = false;
        script.active = false;
        name = script.name;
        run_number = script.run_number;
    }
    in.reports.send(ScriptWorkerStopped{std::move(text), index, std::move(name), run_number});
}

// The index must be in range, which the loop checks before the tick. One action that fails is
// logged and the rest still run.
void execute_worker_actions(ScriptWorkerInputs& in, std::size_t index) {
    const std::string& name = in.copy.scripts[index].name;
    std::vector<ScriptActionEntry> actions;
    // The swap empties the queue, so the next tick does not send these actions again.
    actions.swap(in.copy.action_queue);
    for (const ScriptActionEntry& action : actions) {
        if (action.action == "mark_event") continue;
        if (action.action != "send_message" && action.action != "set_signal") {
            push_script_log(in.copy, index, name, ScriptLogKind::Fail, fmt::format("Unsupported timer action: {}", action.action));
            continue;
        }
        auto frame = build_script_action_frame(action, ScriptActionSide::Worker, in.dbcs, in.default_bus, *in.copy.cells);
        if (!frame) {
            push_script_log(in.copy, index, name, ScriptLogKind::Fail, std::move(frame.error()));
            continue;
        }
        const std::string text = script_frame_text(*frame);
        // A missing sender counts as a failed send, like a closed channel. The origin carries the
        // script's index, from which the window names the script when the TX result comes back.
        const bool sent = in.tx && in.tx->send(tx_command::SendFrame{*frame, TxOriginScriptTimer{index}});
        if (!sent) {
            push_script_log(in.copy, index, name, ScriptLogKind::Fail,
                            "Failed to queue Script TX frame: the TX worker's channel is closed");
        } else {
            push_script_log(in.copy, index, name, ScriptLogKind::Event, fmt::format("TX {}", text));
        }
    }
}

void forward_logs(ScriptWorkerInputs& in) {
    for (ScriptLogEntry& entry : in.copy.runtime_log) {
        // The worker adds to this count and the window takes from it, so the count cannot grow
        // between this check and the add below.
        if (in.log_counts->pending.load() >= kMaxPendingWorkerLogs) {
            in.log_counts->dropped.fetch_add(1);
            continue;
        }
        // Counted before the send, because the window may take the report and subtract at once;
        // the unsigned count would wrap below zero if the add came second. A failed send takes its
        // count back.
        in.log_counts->pending.fetch_add(1);
        if (!in.reports.send(std::move(entry))) in.log_counts->pending.fetch_sub(1);
    }
    in.copy.runtime_log.clear();
    // The console queue holds the same lines as the log. The window fills its own queue from the
    // reports, so this copy is discarded.
    in.copy.console_queue.clear();
}

// Whether the window asked the worker to end, or can no longer ask.
bool stop_asked(ScriptWorkerInputs& in) {
    // An empty channel and a closed one both give no value, and the status tells them apart. A
    // stop command is consumed here, so a true result must end the loop: stop_script_worker sends
    // it once and then joins.
    RecvStatus status = RecvStatus::Empty;
    return in.commands.try_recv(&status).has_value() || status == RecvStatus::Disconnected;
}

// Waits while the window runs its frame blocks; false when a stop came meanwhile.
bool wait_for_window(ScriptWorkerInputs& in) {
    // Waiting in steps of 1 ms lets a stop be noticed while the window's turn lasts.
    while (!in.copy.cells->window_turn.wait_over(std::chrono::milliseconds(1))) {
        if (stop_asked(in)) return false;
    }
    return true;
}

// Runs the script's blocks of this period; false when a stop came before one
// of them, so a stop waits for one block at most.
bool run_tick(ScriptWorkerInputs& in, std::size_t index, const ScriptParse& parse, std::uint64_t period_ms) {
    const ScriptItem& script = in.copy.scripts[index];
    ScriptContextVariables context;
    if (const auto start = in.copy.script_start_times.find(index); start != in.copy.script_start_times.end()) {
        const auto elapsed = ScriptClock::now() - start->second;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        // A start time later than now gives 0 rather than a negative time.
        context.elapsed_ms = ms < 0 ? 0.0 : ms;
    }
    bool go_on = true;
    for (const ScriptEventBlock& block : parse.blocks) {
        // Blocks of one script with the same period share a slot: two blocks of 100 ms both run in
        // this tick, in parse order.
        if (block.kind.type != ScriptEventType::Timer || block.kind.period_ms != period_ms) continue;
        if (stop_asked(in) || !wait_for_window(in)) {
            go_on = false;
            break;
        }
        // A block may take the worker's processor time as an update takes the window's.
        const ScriptTimeLimit limit{in.clock, in.clock() + kScriptProcessorTimeBudget};
        const ScriptActionTargets targets{&in.dbcs, in.default_bus};
        const ScriptBlockOutcome outcome = run_script_event_block(in.copy, index, script.name, block, context,
                                                                  parse.functions, kScriptBlockStepBudget, nullptr,
                                                                  nullptr, &limit, nullptr, &targets);
        if (outcome.kind == ScriptOutcomeKind::Completed || outcome.kind == ScriptOutcomeKind::Return) continue;
        if (outcome.kind == ScriptOutcomeKind::Stop) {
            push_script_log(in.copy, index, script.name, ScriptLogKind::Event, "Script stopped by stop;");
            report_script_stopped(in, index, fmt::format("{} stopped.", script.name));
        } else {
            push_script_log(in.copy, index, script.name, ScriptLogKind::Fail, fmt::format("Timer runtime error: {}", outcome.text));
            report_script_stopped(in, index, fmt::format("{} timer failed: {}", script.name, outcome.text));
        }
        // The script's remaining blocks are skipped, but go_on stays true, since the worker goes
        // on for other scripts.
        break;
    }
    // Reached after a break too, so what the earlier blocks queued still goes out. A stopped
    // report was sent straight from the loop above and therefore comes before the log lines of the
    // same tick.
    execute_worker_actions(in, index);
    forward_logs(in);
    return go_on;
}

}  // namespace

// Keeps deadlines on the grid set by the first one, however late a tick ends. With a deadline at
// 1000 ms, a period of 100 and now at 1350, one step gives 1100, which is 250 behind; 250 / 100 +
// 1 is 3 steps, so the result is 1400.
ScriptClock::time_point next_timer_deadline(ScriptClock::time_point deadline, std::uint64_t period_ms,
                                            ScriptClock::time_point now) {
    // A period of 0 would divide by zero below.
    const std::uint64_t step = std::max<std::uint64_t>(1, period_ms);
    deadline = saturating_add_milliseconds(deadline, step);
    if (deadline > now || deadline == ScriptClock::time_point::max()) return deadline;
    // Missed ticks are skipped: jump to the first grid point later than `now`.
    const auto behind = std::chrono::duration_cast<std::chrono::milliseconds>(now - deadline).count();
    const std::uint64_t steps = static_cast<std::uint64_t>(behind) / step + 1;
    // Tests by division whether steps * step would overflow, before the product is formed.
    if (steps > std::numeric_limits<std::uint64_t>::max() / step) return ScriptClock::time_point::max();
    deadline = saturating_add_milliseconds(deadline, steps * step);
    while (deadline <= now && deadline != ScriptClock::time_point::max()) deadline = saturating_add_milliseconds(deadline, step);
    return deadline;
}

// The first deadline is one period after the start, so a 100 ms timer does not fire at once.
std::vector<TimerSlot> build_timer_schedule(const ScriptWorkspaceState& copy, ScriptClock::time_point start) {
    std::vector<TimerSlot> schedule;
    for (std::size_t i = 0; i < copy.scripts.size(); ++i) {
        const ScriptItem& script = copy.scripts[i];
        if (!script.enabled || !script.running || !script.active) continue;
        for (const std::uint64_t period : collect_timer_periods(script.source)) {
            schedule.push_back(TimerSlot{i, period, saturating_add_milliseconds(start, period)});
        }
    }
    return schedule;
}

void run_script_worker_loop(ScriptWorkerInputs in) {
    // The snapshot never changes: each script is read once, and its blocks keep their statements.
    std::vector<std::string_view> sources;
    // The views point into the snapshot's strings, so the scripts must not be added, removed or
    // edited while the loop runs. Pushing one view per script also keeps parses.scripts on the
    // same indexes as the scripts.
    for (const ScriptItem& script : in.copy.scripts) sources.push_back(script.source);
    const ScriptEventIndex parses = build_script_event_index(sources, 0);
    std::vector<TimerSlot> schedule = build_timer_schedule(in.copy, ScriptClock::now());
    for (;;) {
        // Without slots the thread does not end by itself; it sleeps until the window stops it or
        // closes the channel.
        if (schedule.empty()) {
            in.commands.recv();
            return;
        }
        // One reading decides which slots are due in this pass; a slot that falls due while others
        // run waits for the next pass.
        const auto now = ScriptClock::now();
        for (TimerSlot& slot : schedule) {
            if (now < slot.deadline) continue;
            if (slot.script_index < in.copy.scripts.size() &&
                !run_tick(in, slot.script_index, parses.scripts[slot.script_index], slot.period_ms)) {
                return;
            }
            // The clock is read again so that the time the tick itself took counts towards missed
            // deadlines.
            slot.deadline = next_timer_deadline(slot.deadline, slot.period_ms, ScriptClock::now());
        }
        std::erase_if(schedule, [&](const TimerSlot& slot) {
            return slot.script_index >= in.copy.scripts.size() || !in.copy.scripts[slot.script_index].running ||
                   !in.copy.scripts[slot.script_index].active;
        });
        if (schedule.empty()) continue;
        const auto earliest = std::min_element(schedule.begin(), schedule.end(), [](const TimerSlot& a, const TimerSlot& b) {
                                  return a.deadline < b.deadline;
                              })->deadline;
        const auto wait_from = ScriptClock::now();
        Nanoseconds wait = earliest > wait_from ? std::chrono::duration_cast<Nanoseconds>(earliest - wait_from)
                                                : Nanoseconds(0);
        // The lower limit keeps an overdue deadline from turning the wait into zero. The upper one
        // bounds the wait for a far or saturated deadline; waking early does no harm, because the
        // pass skips slots that are not due.
        wait = std::clamp(wait, Nanoseconds(std::chrono::microseconds(100)), Nanoseconds(std::chrono::hours(1)));
        RecvStatus status = RecvStatus::Timeout;
        if (in.commands.recv_timeout(wait, &status)) return;
        if (status == RecvStatus::Disconnected) return;
    }
}

}  // namespace narvo
