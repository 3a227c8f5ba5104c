#pragma once

// Running script text in tests: one block's lines with a workspace, a frame
// context and the functions of a source.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "script/expression.hpp"
#include "script/interpreter.hpp"
#include "script/run.hpp"
#include "script/statements.hpp"
#include "script/text.hpp"

namespace narvo::test {

// A processor clock that stands still: a script test's measure is its steps,
// so the processor-time bound never ends its runs.
inline std::chrono::nanoseconds still_processor_clock() { return std::chrono::nanoseconds{0}; }

inline std::vector<std::string> lines_of(std::string_view body) {
    std::vector<std::string> lines;
    for (const auto line : split_script_lines(body)) lines.emplace_back(line);
    return lines;
}

// A workspace with the given system variables declared and reset.
inline ScriptWorkspaceState workspace_with(std::vector<SystemVariable> variables = {}) {
    ScriptWorkspaceState workspace;
    workspace.system_variables = std::move(variables);
    reset_system_variable_store(workspace);
    return workspace;
}

inline ScriptBlockOutcome run_body(ScriptWorkspaceState& workspace, std::string_view body,
                                   const ScriptContextVariables& context = {}, std::string_view function_source = "") {
    const ScriptFunctionTable functions = collect_script_functions(function_source);
    const ScriptEventBlock block{{}, lines_of(body), 1};
    return run_script_event_block(workspace, 0, "test", block, context, functions);
}

// Evaluates an expression with the given locals and context.
inline ScriptValue<double> evaluate(std::string_view text, const ScriptContextVariables& context = {},
                                    ScriptLocals locals = {}, std::string_view function_source = "") {
    static ScriptWorkspaceState workspace = workspace_with();
    const ScriptFunctionTable functions = collect_script_functions(function_source);
    ScriptRun run{workspace, 0, "test", context, functions, call_script_function_value};
    ScriptExecContext ctx{run, locals};
    return evaluate_script_argument(text, ctx);
}

inline ScriptValue<bool> condition(std::string_view text, ScriptLocals locals = {}, std::string_view function_source = "") {
    static ScriptWorkspaceState workspace = workspace_with();
    const ScriptFunctionTable functions = collect_script_functions(function_source);
    const ScriptContextVariables context;
    ScriptRun run{workspace, 0, "test", context, functions, call_script_function_value};
    ScriptExecContext ctx{run, locals};
    return evaluate_script_condition(text, ctx);
}

inline std::vector<std::string> log_texts(const ScriptWorkspaceState& workspace) {
    std::vector<std::string> texts;
    for (const auto& entry : workspace.runtime_log) texts.push_back(entry.message);
    return texts;
}

// A sum of `terms` ones: one expression of that many terms.
inline std::string long_sum_text(int terms) {
    std::string sum = "1";
    for (int i = 1; i < terms; ++i) sum += " + 1";
    return sum;
}

// A frame context of one payload, without DBC.
inline ScriptContextVariables frame_context(std::vector<std::uint8_t> bytes, std::uint32_t id = 0x100, std::uint32_t bus = 1) {
    const CanFrame frame = new_can_frame(id, bytes, bus);
    return build_script_frame_context(frame, {});
}

}  // namespace narvo::test
