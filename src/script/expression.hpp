#pragma once

// Numeric expressions and conditions: each distinct text is read once into
// its tree, and later evaluations run what was read. Expression terms and
// text take steps of the run's budget; expressions nest at most
// kMaxScriptNesting deep.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/outcome.hpp"
#include "script/run.hpp"
#include "script/sites.hpp"

namespace narvo {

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
// Parentheses that wrap the whole text removed, repeatedly.
std::string_view strip_script_parentheses(std::string_view text);

}  // namespace narvo
