#pragma once

// The window's side of the script timer worker (script/timer_worker.hpp owns
// the mailbox between the two): the worker started and kept matched to the
// armed timer scripts, its stop, and its reports taken into the workspace
// within each update's bounds.

#include <cstddef>
#include <cstdint>

namespace narvo {

class ScriptHost;
struct ScriptEngine;
struct ScriptRuntime;
struct ScriptWorkspaceState;

// An update takes at most this many of the worker's reports, and of their
// text at most this many bytes (or the one report it takes first); the rest
// wait for later updates, in order.
inline constexpr std::size_t kMaxWorkerReportsPerUpdate = 256;
inline constexpr std::size_t kMaxWorkerReportBytesPerUpdate = 256 * 1024;

// Starts, stops or restarts the worker so that it runs on what the armed
// timer scripts are now (script_worker_fingerprint); a worker that cannot
// start is said once per fingerprint.
void keep_worker_matched(ScriptEngine& engine, ScriptHost& host);

// Takes the waiting reports, oldest first, within the update's bound of
// reports and bytes; true when any came.
bool take_worker_reports(ScriptEngine& engine);

// Sends the stop command, waits for the worker to end and forgets it; the
// reports it left are kept for the next updates.
void stop_script_worker(ScriptRuntime& runtime);

// The fingerprint of what the timer worker runs on: 0 when no worker is wanted.
std::uint64_t script_worker_fingerprint(ScriptWorkspaceState& workspace, const ScriptHost& host);

}  // namespace narvo
