/*
 * Numbers the block runs and words the error of one that used up its steps or time.
 */
#include "script/run.hpp"

#include <atomic>

#include <fmt/format.h>

namespace narvo {

std::uint64_t next_script_run_serial() {
    static std::atomic<std::uint64_t> last{0};
    // Relaxed order is enough, as only uniqueness matters. The first serial is 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ScriptBlockOutcome script_budget_error(const ScriptRun& run) {
    if (run.timed_out) {
        return ScriptBlockOutcome::error(fmt::format("script processor time bound exceeded ({} ms) at line {}",
                                                     kScriptProcessorTimeBudget.count(), run.first_line + run.line));
    }
    return ScriptBlockOutcome::error(fmt::format("script step budget exceeded ({} steps) at line {}", run.step_budget,
                                                 run.first_line + run.line));
}

}  // namespace narvo
