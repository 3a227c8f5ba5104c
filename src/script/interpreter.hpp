#pragma once

// The Narvo Script interpreter as its callers see it: one event block run
// under the execution lock, and a block read into statements ahead of its
// run. A run is bounded by the work it does (script/budget.hpp): each
// statement line, `for` round and user-function call is one step, expression
// terms and text take steps too, so no text makes a run slow. Expressions
// and blocks nest at most 64 deep.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "script/action_targets.hpp"
#include "script/blocks.hpp"
#include "script/budget.hpp"
#include "script/frame_context.hpp"
#include "script/outcome.hpp"
#include "script/workspace.hpp"

namespace narvo {

// Runs one block under the execution lock with fresh locals. `steps_used`
// gets the steps its budget counted, `compile_steps` those of the code it read
// into statements besides.
ScriptBlockOutcome run_script_event_block(ScriptWorkspaceState& workspace, std::size_t script_index,
                                          std::string_view script_name, const ScriptEventBlock& block,
                                          const ScriptContextVariables& context, const ScriptFunctionTable& functions,
                                          std::uint64_t step_budget = kScriptBlockStepBudget,
                                          std::uint64_t* steps_used = nullptr, std::uint64_t* compile_steps = nullptr,
                                          const ScriptTimeLimit* time_limit = nullptr, bool* timed_out = nullptr,
                                          const ScriptActionTargets* targets = nullptr);
// Reads the block into statements ahead of its run (its holder keeps them, so
// the run reads nothing); the steps that took: finding or reading its lines, 0
// once the holder has them.
std::uint64_t compile_script_event_block(const ScriptEventBlock& block);

// The first fault a run of a block's or function's lines meets on reading
// them alone, read into statements as a run reads them and nothing run: a
// statement it cannot read, blocks nested too deeply, an expression or a
// condition it cannot read (script/expression.hpp), with the message that run
// ends with and the statement's place among the lines.
struct ScriptReadingFault {
    std::size_t line = 0;
    std::string message;
};
std::optional<ScriptReadingFault> find_script_reading_fault(std::span<const std::string> lines);

}  // namespace narvo
