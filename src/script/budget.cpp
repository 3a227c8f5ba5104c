/*
 * Decides, whenever a run's step count passes check_at, whether the run may go on, and if so moves
 * check_at forward so the next steps need only the inline compare.
 */
#include "script/budget.hpp"

#include <algorithm>

namespace narvo {

bool script_checkpoint(ScriptBudget& budget) {
    // Tested before the clock, so running out of steps returns without setting timed_out.
    if (budget.steps_used > budget.step_budget) return false;
    if (budget.time_limit) {
        budget.time_limit->last_reading = budget.time_limit->clock();
        if (budget.time_limit->last_reading >= budget.time_limit->deadline) {
            budget.timed_out = true;
            return false;
        }
        budget.check_at = std::min(budget.step_budget, budget.steps_used + kScriptStepsPerClockCheck);
    } else {
        budget.check_at = budget.step_budget;
    }
    return true;
}

}  // namespace narvo
