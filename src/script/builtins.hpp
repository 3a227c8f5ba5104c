#pragma once

// The built-in functions: their names beside the statement words (the
// reserved names), the variables a name reads, and the calls of built-ins
// inside expressions, which evaluate their arguments with the evaluator the
// expressions give them. Built-ins are charged by the bytes they touch.

#include <cstdint>
#include <span>
#include <string_view>

#include "script/outcome.hpp"
#include "script/run.hpp"
#include "script/sites.hpp"

namespace narvo {

// The built-ins' names and the statement words, in the order the runtime knows them.
std::span<const std::string_view> script_builtin_names();
std::span<const std::string_view> script_statement_words();
// The reserved names: the built-ins and the statement words.
bool is_reserved_script_name(std::string_view name);
bool is_builtin_script_function(std::string_view name);
// The built-in's place among the built-ins, or -1.
int script_builtin_index(std::string_view name);
// Letters, digits, '_' and '.': the characters of a name after its first.
bool is_script_name_char(char c);
// A name not followed by '(': the locals, then the context variables.
ScriptValue<double> read_script_variable(std::string_view name, std::uint32_t& slot, ScriptExecContext& ctx);
// An argument's value, or the outcome that ends its evaluation.
using ScriptArgumentEvaluator = ScriptValue<double> (*)(const ScriptExpressionSite& argument, ScriptExecContext& ctx);
// A call of the built-in of `builtin_index`, its arguments evaluated by
// `evaluate`. Its value into `out`; false when the call ends the evaluation,
// with the outcome in ctx.run.ending.
bool call_script_builtin(const ScriptCallSite& call, int builtin_index, ScriptExecContext& ctx,
                         ScriptArgumentEvaluator evaluate, double& out);
std::uint8_t compute_script_crc8(std::span<const std::uint8_t> bytes, std::uint8_t polynomial, std::uint8_t initial,
                                 std::uint8_t xor_out, bool reflect_in, bool reflect_out);
std::uint16_t compute_script_crc16(std::span<const std::uint8_t> bytes, std::uint16_t polynomial, std::uint16_t initial,
                                   std::uint16_t xor_out, bool reflect_in, bool reflect_out);

}  // namespace narvo
