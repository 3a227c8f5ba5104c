#pragma once

// One fuzz input through every reader of script text: the syntax check, the
// block and function collectors, the section split, a condition, and a run of
// every block (and of the whole text as one block) on a fixed frame, each run
// within a small step budget.

#include <string>
#include <string_view>

#include "script/blocks.hpp"
#include "script/expression.hpp"
#include "script/interpreter.hpp"
#include "script/run.hpp"
#include "script/statements.hpp"
#include "script/syntax_check.hpp"
#include "script/text.hpp"

namespace narvo::fuzz {

inline void run_script_input(std::string_view data) {
    static const std::vector<std::string> declared = {"crc_eq_val", "limit"};
    (void)check_script_syntax(data, declared);

    ScriptItem item;
    item.source = std::string(data);
    item.sync_sections();

    static ScriptWorkspaceState workspace = [] {
        ScriptWorkspaceState w;
        w.system_variables = {{"crc_eq_val", 0}, {"limit", 5}};
        w.max_runtime_logs = 50;
        reset_system_variable_store(w);
        return w;
    }();
    static const ScriptContextVariables context = [] {
        const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ScriptContextVariables c = build_script_frame_context(new_can_frame(0x100, bytes, 1), {});
        c.elapsed_ms = 12.5;
        return c;
    }();
    constexpr std::uint64_t kBudget = 300;

    const ScriptFunctionTable functions = collect_script_functions(data);
    for (const auto& block : collect_script_event_blocks(data)) {
        (void)run_script_event_block(workspace, 0, "fuzz", block, context, functions, kBudget);
    }
    ScriptEventBlock whole;
    for (const auto line : split_script_lines(data)) whole.lines.emplace_back(line);
    (void)run_script_event_block(workspace, 0, "fuzz", whole, context, functions, kBudget);

    const std::string_view first_line = data.substr(0, std::min(data.find('\n'), data.size()));
    ScriptRun run(workspace, 0, "fuzz", context, functions, call_script_function_value, kBudget);
    ScriptLocals locals = {{"x", 1.5}, {"n", 3}};
    ScriptExecContext ctx{run, locals};
    (void)evaluate_script_condition(first_line, ctx);
    workspace.action_queue.clear();
}

}  // namespace narvo::fuzz
