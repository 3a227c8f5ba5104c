#pragma once

// The budget of one script run: each statement line, `for` round and
// user-function call is one step; a step covers the next kScriptTermsPerStep
// expression terms read after it, and each further kScriptTermsPerStep terms
// take one more step; text takes a step per kScriptCharactersPerStep
// characters. Besides its steps a run may be bound by processor time: the
// clock is read every kScriptStepsPerClockCheck steps. Taking a step is an
// add and a compare inline; the budget and the clock are looked at out of line
// only when the step count reaches the next check.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace narvo {

inline constexpr std::uint64_t kScriptBlockStepBudget = 100'000;
inline constexpr std::uint64_t kScriptTermsPerStep = 4;
inline constexpr std::uint64_t kScriptCharactersPerStep = 64;

// The steps of `characters` copied, formatted, logged or compared: one for
// each whole kScriptCharactersPerStep, so short texts ride on their step.
inline constexpr std::uint64_t script_character_steps(std::size_t characters) {
    return characters / kScriptCharactersPerStep;
}

inline constexpr std::uint64_t kScriptStepsPerClockCheck = 256;
// The processor time of the window thread the scripts may take in one update,
// and one timer block on the timer worker.
inline constexpr std::chrono::milliseconds kScriptProcessorTimeBudget{50};

// A bound on the processor time of runs besides their steps: a run ends with
// its step budget's error once `clock` reads `deadline` or later. The clock is
// first read after `first_check` steps (what is left of its caller's count to
// the caller's next reading), then every kScriptStepsPerClockCheck steps.
struct ScriptTimeLimit {
    std::chrono::nanoseconds (*clock)() = nullptr;
    std::chrono::nanoseconds deadline{};
    std::uint64_t first_check = kScriptStepsPerClockCheck;
    // What the clock read last in the runs under this limit; zero before any reading.
    mutable std::chrono::nanoseconds last_reading{};
};

// The step count, within a run of `steps` under `limit`, at which the run
// would have read the clock next: the caller's count goes on from there.
inline constexpr std::uint64_t script_next_clock_check(const ScriptTimeLimit& limit, std::uint64_t steps) {
    if (steps <= limit.first_check) return limit.first_check;
    return limit.first_check + ((steps - limit.first_check - 1) / kScriptStepsPerClockCheck + 1) * kScriptStepsPerClockCheck;
}

struct ScriptBudget {
    explicit ScriptBudget(std::uint64_t budget = kScriptBlockStepBudget, const ScriptTimeLimit* limit = nullptr)
        : step_budget(budget), time_limit(limit),
          check_at(limit && limit->first_check < budget ? limit->first_check : budget) {}

    std::uint64_t steps_used = 0;
    std::uint64_t step_budget = kScriptBlockStepBudget;
    const ScriptTimeLimit* time_limit = nullptr;
    // The step count at which the budget and the clock are looked at next.
    std::uint64_t check_at = kScriptBlockStepBudget;
    std::uint64_t free_terms = 0;  // terms the last step still covers
    // Whether the time limit ended the run.
    bool timed_out = false;
};

// The budget and the time limit looked at, past budget.check_at: false once
// either is spent, else the next check set.
[[gnu::cold]] bool script_checkpoint(ScriptBudget& budget);

// One step taken; false once the budget is spent.
inline bool take_script_step(ScriptBudget& budget) {
    budget.free_terms = kScriptTermsPerStep;
    if (++budget.steps_used <= budget.check_at) [[likely]] return true;
    return script_checkpoint(budget);
}
// One expression term read; false once the budget is spent.
inline bool take_script_term(ScriptBudget& budget) {
    if (budget.free_terms > 0) {
        --budget.free_terms;
    } else {
        budget.free_terms = kScriptTermsPerStep - 1;
        ++budget.steps_used;
    }
    if (budget.steps_used <= budget.check_at) [[likely]] return true;
    return script_checkpoint(budget);
}
// Steps charged for text; false once the budget is spent.
inline bool take_script_character_steps(ScriptBudget& budget, std::uint64_t steps) {
    budget.steps_used += steps;
    if (budget.steps_used <= budget.check_at) [[likely]] return true;
    return script_checkpoint(budget);
}

}  // namespace narvo
