#pragma once

// Numeric expressions and conditions: each distinct text is read once into
// its tree, and later evaluations run what was read. Expression terms and
// text take steps of the run's budget; expressions nest at most
// kMaxScriptNesting deep.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/blocks.hpp"
#include "script/outcome.hpp"
#include "script/run.hpp"

namespace narvo {

struct ScriptExpressionTree;
struct ScriptConditionTree;

// An expression or condition text in code that was read once, with the tree it
// reads to, taken at its first evaluation. Trees live in per-thread caches, so a
// site is only ever filled and run by one thread.
struct ScriptExpressionSite {
    std::string_view text;
    mutable std::shared_ptr<const ScriptExpressionTree> tree;
};
struct ScriptConditionSite {
    std::string_view text;
    mutable std::shared_ptr<const ScriptConditionTree> tree;
};
// A call of a user function: its name and its argument texts. The function
// table of a run stays as it is while the run lasts, so the function found,
// with its body, is kept for the rest of that run, which holds the body until
// it ends. A site does not own the body: bodies call each other, and would
// otherwise keep each other alive.
struct ScriptCallSite {
    std::string_view name;
    std::vector<ScriptExpressionSite> arguments;
    mutable const ScriptBlockTree* body_in_run = nullptr;  // held by the run found_in_run names
    mutable std::uint64_t found_in_run = 0;  // the run's serial, 0 before any
    mutable const ScriptFunctionTable::value_type* function = nullptr;  // nullptr: no such function
};

// The whole text as one expression ("invalid expression '{}'" when text remains).
// Each distinct text is read once; later evaluations run what was read.
ScriptValue<double> evaluate_script_argument(std::string_view text, ScriptExecContext& ctx);
ScriptValue<double> evaluate_script_argument(const ScriptExpressionSite& site, ScriptExecContext& ctx);
ScriptValue<bool> evaluate_script_condition(std::string_view text, ScriptExecContext& ctx);
// The same into `out`; false when the evaluation ends, with its outcome in ctx.run.ending.
bool evaluate_script_value(const ScriptExpressionSite& site, ScriptExecContext& ctx, double& out);
bool evaluate_script_truth(const ScriptConditionSite& site, ScriptExecContext& ctx, bool& out);
// The fault the first evaluation of a text meets on reading it alone, with
// the message that evaluation ends with, `depth` levels of nesting around it:
// text it cannot read, a parenthesis left open, text left after it, nesting
// past kMaxScriptNesting, and the same in the arguments of the calls it makes
// (a name's argument of get_signal and get_sysvar excepted); nothing when it
// reads. Names are looked up only when it runs. Nothing is evaluated.
std::optional<std::string> script_expression_reading_fault(std::string_view text, int depth = 0);
std::optional<std::string> script_condition_reading_fault(std::string_view text);
// Argument texts as sites.
std::vector<ScriptExpressionSite> script_expression_sites(std::span<const std::string_view> texts);
// Finite, within 2^-52 of a whole number in 0..4294967295; else
// "{} expects an unsigned 32-bit integer operand, got {}".
std::expected<std::uint32_t, std::string> script_operand_u32(double value, std::string_view symbol);
// The number text rule.
std::string format_script_number(double value);
// Parentheses that wrap the whole text removed, repeatedly.
std::string_view strip_script_parentheses(std::string_view text);

}  // namespace narvo
