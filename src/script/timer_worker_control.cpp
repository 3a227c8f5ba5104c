/*
 * Keeps at most one timer worker per slot, started on a snapshot of the workspace and replaced
 * when the fingerprint of its inputs changes. Stopping joins the thread and moves its leftover
 * reports into the slot. Taking reports empties that store before it reads the running worker's
 * channel, so order survives a restart. A report of a stopped script switches off the matching
 * script in the workspace and clears the fingerprint.
 */
#include "script/timer_worker_control.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/thread_start.hpp"
#include "script/fingerprint.hpp"
#include "script/host.hpp"
#include "script/timer_worker.hpp"

namespace narvo {

namespace {

// Makes both channels and gives the worker the command receiver and report sender, while the slot
// keeps the opposite ends; the log counts are shared. The caller must have stopped the previous
// worker.
void start_worker(ScriptWorkerSlot& slot, ScriptWorkspaceState& workspace, ScriptHost& host,
                  std::chrono::nanoseconds (*clock)(), std::uint64_t fingerprint) {
    auto [command_sender, command_receiver] = unbounded_channel<ScriptWorkerStop>();
    auto [report_sender, report_receiver] = unbounded_channel<ScriptWorkerReport>();
    auto counts = std::make_shared<ScriptWorkerLogCounts>();
    ScriptWorkerInputs inputs{workspace.snapshot(),        host.dbcs(),  script_default_bus(host), host.tx_sender(),
                              std::move(command_receiver), std::move(report_sender), counts, clock};
    auto thread = start_thread("script timer worker",
                               [inputs = std::move(inputs)]() mutable { run_script_worker_loop(std::move(inputs)); });
    if (!thread) {
        // The slot's fingerprint is still 0 here, so each later update tries the start again.
        // Remembering the failed fingerprint keeps the same error from being logged on each try.
        if (slot.failed_start_fingerprint != fingerprint) {
            slot.failed_start_fingerprint = fingerprint;
            push_runtime_line(workspace, thread.error());
        }
        return;
    }
    slot.handle.emplace(ScriptWorkerHandle{std::move(command_sender), std::move(report_receiver), counts, std::move(*thread)});
    slot.fingerprint = fingerprint;
}

// The index was valid in the snapshot, so it is tried first and the list is searched when it no
// longer fits. A script with the same name but another run number is left running. The status text
// is shown even when no script matches.
void apply_stopped_report(ScriptWorkerSlot& slot, ScriptWorkspaceState& workspace, ScriptWorkerStopped& report) {
    auto& scripts = workspace.scripts;
    const auto same = [&](const ScriptItem& script) {
        return script.name == report.script_name && script.run_number == report.run_number;
    };
    ScriptItem* target = nullptr;
    if (report.script_index < scripts.size() && same(scripts[report.script_index])) {
        target = &scripts[report.script_index];
    } else {
        const auto found = std::find_if(scripts.begin(), scripts.end(), same);
        if (found != scripts.end()) target = &*found;
    }
    if (target) {
        target->running = false;
        target->active = false;
    }
    workspace.status_text = std::move(report.status_text);
    // Zero differs from the fingerprint of any remaining timer scripts that is not itself zero, so
    // the next match restarts the worker on them.
    slot.fingerprint = 0;
}

// The variant has two kinds; a third one would make the std::get below throw unless it is handled
// first.
std::size_t report_bytes(const ScriptWorkerReport& report) {
    if (const auto* stopped = std::get_if<ScriptWorkerStopped>(&report)) {
        return stopped->status_text.size() + stopped->script_name.size();
    }
    const auto& entry = std::get<ScriptLogEntry>(report);
    return entry.message.size() + entry.script_name.size();
}

}  // namespace

void keep_worker_matched(ScriptWorkerSlot& slot, ScriptWorkspaceState& workspace, ScriptHost& host,
                         std::chrono::nanoseconds (*clock)()) {
    // Without a TX worker the timer frames would have nowhere to go.
    if (!host.tx_sender()) {
        stop_script_worker(slot);
        return;
    }
    const std::uint64_t fingerprint = script_worker_fingerprint(workspace, host);
    if (fingerprint == slot.fingerprint) return;
    // The old worker is joined before the new snapshot is taken, so two workers do not run side by
    // side.
    stop_script_worker(slot);
    if (fingerprint != 0) start_worker(slot, workspace, host, clock, fingerprint);
}

bool take_worker_reports(ScriptWorkerSlot& slot, ScriptWorkspaceState& workspace) {
    std::size_t taken = 0;
    std::size_t bytes = 0;
    // Whether the report fits in this update: the first always does.
    const auto fits = [&](const ScriptWorkerReport& report) {
        // Taking the first report whatever its size keeps a huge one from blocking the queue. With
        // a bound of 262,144 bytes, a first report of 300,000 is taken and the next waits for
        // another update.
        return taken == 0 || (taken < kMaxWorkerReportsPerUpdate && bytes + report_bytes(report) <= kMaxWorkerReportBytesPerUpdate);
    };
    const auto take = [&](ScriptWorkerReport& report) {
        ++taken;
        // Measured before the branches below move the texts out of the report.
        bytes += report_bytes(report);
        if (auto* stopped = std::get_if<ScriptWorkerStopped>(&report)) {
            apply_stopped_report(slot, workspace, *stopped);
        } else {
            add_script_log_entry(workspace, std::move(std::get<ScriptLogEntry>(report)));
        }
    };
    // Those of a stopped worker first; they came before any of the running one's.
    while (!slot.unread_reports.empty() && fits(slot.unread_reports.front())) {
        take(slot.unread_reports.front());
        slot.unread_reports.pop_front();
    }
    std::uint64_t dropped = std::exchange(slot.unreported_drops, 0);
    // While older reports still wait, the channel is left alone, or newer reports would overtake
    // them.
    if (slot.handle && slot.unread_reports.empty()) {
        ScriptWorkerHandle& worker = *slot.handle;
        while (auto report = worker.reports.try_recv()) {
            // Lowered as soon as the report leaves the channel, even if it is then set aside;
            // reports in unread_reports are no longer counted as pending. Stopped reports were not
            // counted when sent.
            if (std::holds_alternative<ScriptLogEntry>(*report)) worker.log_counts->pending.fetch_sub(1);
            if (!fits(*report)) {
                slot.unread_reports.push_back(std::move(*report));  // the first of the next update
                break;
            }
            take(*report);
        }
        dropped += worker.log_counts->dropped.exchange(0);
    }
    if (dropped > 0) push_runtime_line(workspace, fmt::format("{} script log line(s) dropped", dropped));
    return taken > 0 || dropped > 0;
}

// Covers what the worker copies at its start, so a difference means a restart. Scripts that are
// not armed or have no timer are left out, and editing them leaves the worker running.
std::uint64_t script_worker_fingerprint(ScriptWorkspaceState& workspace, const ScriptHost& host) {
    if (!host.measuring()) return 0;
    Fingerprint hash;
    bool any = false;
    for (std::size_t i = 0; i < workspace.scripts.size(); ++i) {
        const ScriptItem& script = workspace.scripts[i];
        if (!script.enabled || !script.running || !script.active) continue;
        const auto periods = collect_timer_periods(script.source);
        if (periods.empty()) continue;
        any = true;
        // The index is part of the hash because the worker's reports and TX origins refer to
        // scripts by it.
        hash.number(i);
        hash.text(script.source);
        hash.number(script.run_number);
        hash.number(periods.size());
        for (const auto period : periods) hash.number(period);
    }
    if (!any) return 0;
    for (const auto& variable : workspace.system_variables) {
        hash.text(variable.name);
        std::uint64_t bits = 0;
        // Hashes the exact bits of the initial value. Values that change while scripts run live in
        // the shared cells and cause no restart.
        std::memcpy(&bits, &variable.initial_value, sizeof bits);
        hash.number(bits);
    }
    for (const auto& [bus, database] : host.dbcs()) {
        hash.number(bus);
        // A null database counts as one without a path and with 0 messages.
        const bool has_path = database && !database->path.empty();
        hash.number(has_path ? 1 : 0);
        if (has_path) hash.text(database->path.string());
        hash.number(database ? database->dbc.messages.size() : 0);
    }
    hash.number(host.transmit_bus());
    return hash.value();
}

void stop_script_worker(ScriptWorkerSlot& slot) {
    if (slot.handle) {
        ScriptWorkerHandle worker = std::move(*slot.handle);
        slot.handle.reset();
        worker.commands.send(ScriptWorkerStop{});
        // Blocks the window until the worker's current block ends. After the join no report can be
        // added, so the drain below and the drop count are complete.
        if (worker.thread.joinable()) worker.thread.join();
        while (auto report = worker.reports.try_recv()) slot.unread_reports.push_back(std::move(*report));
        slot.unreported_drops += worker.log_counts->dropped.exchange(0);
    }
    slot.fingerprint = 0;
}

}  // namespace narvo
