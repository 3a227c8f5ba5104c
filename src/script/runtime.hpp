#pragma once

// The script runtime on the window thread: arming and measurement turned into
// start and stop events, frames offered to the scripts' message, signal and
// error blocks, the actions blocks queued executed, log lines moved into the
// Console, system-variable samples handed to the sample history, and the
// timer worker kept matched to the armed timer scripts. Whoever owns a script
// workspace (the window, an App Builder package, a test) drives it through a
// ScriptHost (script/host.hpp).

#include <cstdint>
#include <vector>

#include "can/frame.hpp"
#include "script/host.hpp"
#include "script/schedule.hpp"
#include "script/timer_worker_control.hpp"
#include "script/workspace.hpp"
#include "transmit/worker.hpp"

namespace narvo {

// One action executed, in the steps of the blocks: its walk and its log line,
// besides the characters of its text, of its script's name and of its frame's
// bytes in the log line (two hexadecimal digits and a blank, in the line and
// its Console copy).
inline constexpr std::uint64_t kScriptStepsPerAction = 16;
inline constexpr std::uint64_t kScriptLogCharactersPerFrameByte = 6;

// The window side's own runtime fields. An update is one step with the frames
// offered after it: its start and stop blocks, the actions waiting and its
// frame blocks share its step budget and the processor time the scripts may
// take in it. Actions the budget leaves wait, in order, ahead of later ones.
struct ScriptRuntime {
    // The timer worker's slot (script/timer_worker_control.hpp).
    ScriptWorkerSlot worker;
    // Who runs blocks in each update and in the stop, and what waits.
    ScriptSchedule schedule;
};

// One workspace with its runtime: what the window (or a package) owns.
struct ScriptEngine {
    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    ScriptRuntime runtime;
    // The TX worker's reports of script-timer sends, taken by the Scripts step.
    std::vector<TxWorkerEvent> timer_tx_reports;

    ScriptEngine() = default;
    ScriptEngine(ScriptEngine&&) noexcept = default;
    ScriptEngine& operator=(ScriptEngine&& other) noexcept;
    ~ScriptEngine();
};

// Re-parses the scripts when their joined sources or their number changed.
void rebuild_script_event_index(ScriptWorkspaceState& workspace);

// Offers one frame to the message, signal and error blocks of the enabled,
// active scripts. A frame no such block listens to costs nothing; the rest
// is charged to the update's steps: decoding the frame's signals, walking to
// each block, reading a block into statements, and the block's own steps.
// From the first block run on, the timer worker starts no block until the
// frames of this update are all offered (end_script_frames, or the next step).
// The frames offered one after another, up to end_script_frames, are one
// stretch of the update's processor time.
void feed_frame_to_scripts(ScriptEngine& engine, ScriptHost& host, const CanFrame& frame);

// The frames of one drain were all offered: their stretch of processor time
// ends, and the timer worker runs again.
void end_script_frames(ScriptEngine& engine);

// The per-update step.
void step_script_runtime(ScriptEngine& engine, ScriptHost& host);

// The measurement is about to stop: the timer worker stopped, Stop to every
// active script, and the start and stop blocks still due run, each under its
// own block budget and processor-time bound, while frames can still be sent,
// all under the stop's bound (kScriptStopStepBudget steps and
// kScriptStopProcessorTimeBudget); the actions waiting and those the blocks
// queue run after each, all under one update's steps, and those
// it leaves are counted as not sent. The blocks the stop's bound leaves run in
// the next updates, their frames counted as not sent.
void stop_scripts_for_measurement_end(ScriptEngine& engine, ScriptHost& host);

// Re-checks every armed script; one that fails is disarmed with its error
// (after a project load: scripts stored armed never passed a check here). A
// script larger than kMaxScriptSourceBytes is refused unread.
void recheck_armed_scripts(ScriptWorkspaceState& workspace);

}  // namespace narvo
