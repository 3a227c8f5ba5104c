#pragma once

// Who may run a block on the window thread, and when. An update's steps and
// processor time, and a measurement stop's bound, are shared out among the
// scripts that may run blocks in it: each gets its share, a script that used
// it is skipped for the rest of the update (what it took past it is owed from
// its next shares) while the others still run, in script order. A block
// started runs whole under its own bounds; the update's bounds decide only
// whether the next one starts. The start and stop blocks due are kept by the
// script's identity, so a list that moves or loses scripts leaves each due
// block with its own script.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread_cpu_time.hpp"
#include "script/workspace.hpp"

namespace narvo {

// The blocks of one window update (start, stop and frame blocks) share this
// many steps, and kScriptProcessorTimeBudget of the window thread's processor
// time, each script its share of both.
inline constexpr std::uint64_t kScriptUpdateStepBudget = 250'000;
// A measurement's stop runs the start and stop blocks due while frames can
// still leave, all of them under one bound of steps and of the window
// thread's processor time (about a second's), each script its share of it,
// and the actions they queue under one update's steps (the frames an update
// lets through). Blocks the bound leaves run in the updates after the stop,
// their frames not sent and counted.
inline constexpr std::uint64_t kScriptStopStepBudget = 20 * kScriptUpdateStepBudget;
inline constexpr std::chrono::milliseconds kScriptStopProcessorTimeBudget{1000};

// The start or stop blocks of one script still to run, from `next` on.
struct ScriptDueBlocks {
    std::uint64_t script = 0;  // the script's identity
    bool start = true;
    std::size_t next = 0;
    std::size_t count = 0;  // the blocks of the event when it was due
    // Left by a measurement's stop: the frames its blocks ask for are not sent.
    bool after_close = false;
};

// One script's share of the update (or of the stop) it may still take: below
// zero, what its last blocks took past its shares.
struct ScriptShare {
    std::uint64_t script = 0;
    std::int64_t steps = 0;
    std::int64_t time_ns = 0;
    bool sharing = false;    // it may run blocks: active, or with blocks due
    bool start_due = false;  // its start blocks wait: it sees no frame yet
    bool skipped = false;    // it skipped a frame since the last report
};

struct ScriptSchedule {
    // The window thread's processor time, counted only while script work runs:
    // read when a stretch of it first asks for room, then every
    // kScriptStepsPerClockCheck steps, and at the stretch's end. The time
    // between stretches (the calibration and App Builder steps, the drawing)
    // is no script's.
    std::chrono::nanoseconds (*clock)() = thread_cpu_time;

    // This update.
    std::uint64_t update_steps_used = 0;
    // The processor time the update's stretches took up to their last readings.
    std::chrono::nanoseconds update_time_used{};
    // Whether last_reading was read in the stretch now running.
    bool counting = false;
    std::chrono::nanoseconds last_reading{};
    std::uint64_t next_clock_check = 0;
    bool update_out_of_time = false;
    // Each script's share, by its place in the list; `running` is the place of
    // the script whose blocks ran last, which the time up to a reading is charged to.
    std::vector<ScriptShare> shares;
    std::size_t running = 0;

    // The frames skipped since the last report, and whether the processor
    // time skipped some of them.
    std::uint64_t skipped_frames = 0;
    bool skipped_for_time = false;
    // Start and stop blocks waiting, in the order they became due. Each step
    // runs them before the frames it lets in, so no script sees a frame
    // before its start blocks have run.
    std::deque<ScriptDueBlocks> due;
    // The steps the last measurement's stop took for its blocks.
    std::uint64_t stop_steps_used = 0;
    // The frames stop blocks asked for that the stop's bound left unsent,
    // reported in one line once the blocks left after the stop have run.
    std::uint64_t unsent_stop_frames = 0;
    // Due blocks left out: their measurement ended before they ran, or their
    // script was deleted; reported in one line.
    std::uint64_t dropped_blocks = 0;

    // A new update (or a turn of the stop): its steps and processor time start afresh.
    void begin_update();
    // A stretch of script work ends (an update's step, or the frames of a
    // drain): the time since the last reading goes to the script that ran
    // last and to the update, and the clock is not read again until the next
    // stretch asks for room. So what the thread does between stretches is
    // charged to no script, and the update's time bound cuts only the
    // scripts' own work.
    void end_stretch();
    // Shares out `total_steps` and `total_time` among the scripts that may run
    // blocks: the active ones and those with blocks due. Each gets total /
    // their number: added to what it still has, at most that much, or with
    // `fresh` that much whatever it owed.
    void share(const std::vector<ScriptItem>& scripts, std::uint64_t total_steps, std::chrono::nanoseconds total_time,
               bool fresh);
    // Whether the update's steps and processor time are not used up.
    bool update_has_room();
    // Whether they were used up when last counted and read.
    bool update_out_of_room() const {
        return update_out_of_time || update_steps_used >= kScriptUpdateStepBudget;
    }
    // Whether the script at `place` may start a block: the update has room
    // and the script has some of its share left (a script the shares do not
    // know yet, as after an edit of the list, has none).
    bool may_run(const std::vector<ScriptItem>& scripts, std::size_t place);
    // Whether it may also run blocks for a frame: its start blocks have run.
    bool may_see_frame(const std::vector<ScriptItem>& scripts, std::size_t place);
    // The script at `place` is about to run: the time up to now goes to the one before it.
    void enter(std::size_t place);
    // The script at `place` took `steps` (already counted in update_steps_used)
    // and its block read the clock at `reading` (zero: not at all).
    void charge(std::size_t place, std::uint64_t steps, std::chrono::nanoseconds reading);
    // The deadline of a block (or of one frame's blocks of a script) starting now.
    std::chrono::nanoseconds block_deadline() const;

    // The script at `place` skipped a frame.
    void skip_frame(std::size_t place);
    // The names of the scripts that skipped frames since the last call, in
    // script order, each once; their marks cleared.
    std::string take_skipping_names(const std::vector<ScriptItem>& scripts);

    // Where the script with `identity` stands in the list; none once deleted.
    static std::optional<std::size_t> place_of(const std::vector<ScriptItem>& scripts, std::uint64_t identity);
    // Leaves out the due blocks whose script is gone, and with `measurement_began`
    // those left after the last measurement's stop, counted in dropped_blocks.
    void drop_stale(const std::vector<ScriptItem>& scripts, bool measurement_began);
    // Whether blocks of a stopped measurement still wait.
    bool after_close_due() const;

private:
    // The stretch's first reading.
    void start_counting();
    // `now` was read: the time since the last reading goes to the script at
    // `place` and to the update.
    void spend(std::size_t place, std::chrono::nanoseconds now);
};

}  // namespace narvo
