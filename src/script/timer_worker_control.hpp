#pragma once

// The window's side of the script timer worker (script/timer_worker.hpp owns
// the mailbox between the two): the worker started and kept matched to the
// armed timer scripts, its stop, and its reports taken into the workspace
// within each update's bounds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "script/timer_worker.hpp"

namespace narvo {

class ScriptHost;
struct ScriptWorkspaceState;

// The worker's slot on the window side: the worker while it runs, the reports
// it left, and what it was started on.
struct ScriptWorkerSlot {
    std::optional<ScriptWorkerHandle> handle;
    // Reports not yet taken, from the oldest: those of a worker that was
    // stopped, then those an update's bound left.
    std::deque<ScriptWorkerReport> unread_reports;
    std::uint64_t unreported_drops = 0;  // log reports a stopped worker dropped
    std::uint64_t fingerprint = 0;       // what the running worker runs on (script_worker_fingerprint)
    std::uint64_t failed_start_fingerprint = 0;  // the last one a worker could not start on
};

// An update takes at most this many of the worker's reports, and of their
// text at most this many bytes (or the one report it takes first); the rest
// wait for later updates, in order.
inline constexpr std::size_t kMaxWorkerReportsPerUpdate = 256;
inline constexpr std::size_t kMaxWorkerReportBytesPerUpdate = 256 * 1024;

// Starts, stops or restarts the worker so that it runs on what the armed
// timer scripts are now (script_worker_fingerprint); a worker that cannot
// start is said once per fingerprint. The worker reads `clock` for its
// processor time, as the window's runtime does.
void keep_worker_matched(ScriptWorkerSlot& slot, ScriptWorkspaceState& workspace, ScriptHost& host,
                         std::chrono::nanoseconds (*clock)());

// Takes the waiting reports into the workspace, oldest first, within the
// update's bound of reports and bytes; true when any came.
bool take_worker_reports(ScriptWorkerSlot& slot, ScriptWorkspaceState& workspace);

// Sends the stop command, waits for the worker to end and forgets it; the
// reports it left are kept for the next updates.
void stop_script_worker(ScriptWorkerSlot& slot);

// The fingerprint of what the timer worker runs on: 0 when no worker is wanted.
std::uint64_t script_worker_fingerprint(ScriptWorkspaceState& workspace, const ScriptHost& host);

}  // namespace narvo
