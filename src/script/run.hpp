#pragma once

// One block run as the interpreter sees it: its budget, the workspace,
// script and context it runs for, the functions it may call and how it calls
// them, where it is in its code and how its last evaluation ended; and the
// locals of the code running, with the run, for the statements and
// expressions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "script/action_targets.hpp"
#include "script/blocks.hpp"
#include "script/budget.hpp"
#include "script/frame_context.hpp"
#include "script/locals.hpp"
#include "script/outcome.hpp"
#include "script/step_costs.hpp"
#include "script/workspace.hpp"

namespace narvo {

// A block's statements as read once, for running.
struct ScriptBlockTree;
struct ScriptCallSite;
struct ScriptExecContext;

// A call of a user function inside an expression: its returned value into
// `out`; false with the outcome in ctx.run.ending. The statements run the
// function's lines (call_script_function_value), and the expressions, below
// them, reach it through the run.
using ScriptFunctionCaller = bool (*)(const ScriptCallSite& call, ScriptExecContext& ctx, double& out);

// A number that no earlier run had.
std::uint64_t next_script_run_serial();

// What one block run shares across its statements, bodies and calls.
struct ScriptRun : ScriptBudget {
    ScriptRun(ScriptWorkspaceState& run_workspace, std::size_t index, std::string_view name,
              const ScriptContextVariables& variables, const ScriptFunctionTable& table, ScriptFunctionCaller caller,
              std::uint64_t budget = kScriptBlockStepBudget, const ScriptTimeLimit* limit = nullptr)
        : ScriptBudget(budget, limit), workspace(run_workspace), script_index(index), script_name(name),
          context(variables), functions(table), call_function(caller) {}

    // Code keeps what it found during this run under this number.
    const std::uint64_t serial = next_script_run_serial();

    ScriptWorkspaceState& workspace;
    std::size_t script_index = 0;
    std::string_view script_name;
    // The steps of the script's name in one log line or action: it is copied
    // into the entry and the Console's line and compared to find its run.
    std::uint64_t name_steps = script_character_steps(kScriptNameCopiesPerEntry * script_name.size());
    const ScriptContextVariables& context;
    const ScriptFunctionTable& functions;
    const ScriptFunctionCaller call_function;
    std::vector<std::string_view> call_stack;
    // The bodies of the functions this run called, alive until it ends.
    std::vector<std::shared_ptr<const ScriptBlockTree>> called_bodies;
    // The source line of the running code's first line (the block's, or the
    // called function's), and the running statement's place among its lines:
    // both 0 while no code runs.
    std::size_t first_line = 0;
    std::size_t line = 0;
    // The outcome that ended the last evaluation, statement or body that
    // reported an end (an error, a return, a stop or an abort).
    ScriptBlockOutcome ending;
    const ScriptActionTargets* targets = nullptr;  // none: a set_signal's frame counts 8 bytes
    // The steps of the code this run read into statements, outside its budget.
    std::uint64_t compile_steps = 0;
    int block_depth = 0;
    int expression_depth = 0;
};

struct ScriptExecContext {
    ScriptRun& run;
    ScriptLocals& locals;
};

// "script step budget exceeded ({budget} steps) at line {n}": the source line
// of the statement being run; when the time limit ended the run,
// "script processor time bound exceeded (50 ms) at line {n}".
ScriptBlockOutcome script_budget_error(const ScriptRun& run);

}  // namespace narvo
