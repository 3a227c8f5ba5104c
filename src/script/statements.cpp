#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "script/interpreter.hpp"
#include "script/text.hpp"

namespace narvo {

namespace {

constexpr double kWholeTolerance = 2.220446049250313e-16;
constexpr std::string_view kClosingLine = "}";

using Lines = std::span<const std::string_view>;

ScriptBlockOutcome completed() { return {}; }
ScriptBlockOutcome error(std::string message) { return ScriptBlockOutcome::error(std::move(message)); }


double* find_local(ScriptLocals& locals, std::string_view name) {
    for (auto& [key, value] : locals) {
        if (key == name) return &value;
    }
    return nullptr;
}

void set_local(ScriptLocals& locals, std::string_view name, double value) {
    if (double* slot = find_local(locals, name)) {
        *slot = value;
        return;
    }
    locals.emplace_back(std::string(name), value);
}

void remove_local(ScriptLocals& locals, std::string_view name) {
    std::erase_if(locals, [&](const auto& entry) { return entry.first == name; });
}

bool is_identifier(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// `name(args)` where the statement begins with exactly "name(".
bool statement_call(std::string_view statement, std::string_view name, std::vector<std::string_view>& args) {
    if (!statement.starts_with(name) || statement.size() <= name.size() || statement[name.size()] != '(' ||
        statement.back() != ')') {
        return false;
    }
    args = split_script_arguments(statement.substr(name.size() + 1, statement.size() - name.size() - 2));
    return true;
}

enum class BodyMode { Plain, Then, ElseChain };

struct Body {
    std::vector<std::string_view> lines;
    std::size_t next = 0;      // the line after the body's closing line
    bool stopped_at_else = false;  // `next` is the else line that ended a then-body
    std::string_view closing = kClosingLine;  // the brace that closed the body, in its line
};

// Collects a body from `from` with the depth starting at 1. A then-body ends
// at a "} else" line of depth 1; an else chain keeps such lines as its own.
// Code before the brace that closes the body is kept as its last line.
Body collect_body(Lines lines, std::size_t from, BodyMode mode) {
    Body body;
    long depth = 1;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (mode != BodyMode::Plain && depth == 1) {
            const std::string_view statement = normalize_script_line(line);
            if (statement.starts_with('}') && is_script_else_line(statement)) {
                if (mode == BodyMode::Then) {
                    body.next = i;
                    body.stopped_at_else = true;
                    return body;
                }
                body.lines.push_back(line);
                continue;
            }
        }
        const std::size_t closing = find_closing_brace(line, depth);
        if (closing != std::string_view::npos) {
            const std::string_view before = trim_script_text(line.substr(0, closing));
            if (!before.empty() && !is_brace_only_line(before)) body.lines.push_back(before);
            body.next = i + 1;
            body.closing = line.substr(closing, 1);
            return body;
        }
        body.lines.push_back(line);
    }
    body.next = lines.size();
    return body;
}

class BlockDepthGuard {
public:
    explicit BlockDepthGuard(int& depth) : depth_(depth) { ++depth_; }
    BlockDepthGuard(const BlockDepthGuard&) = delete;
    BlockDepthGuard& operator=(const BlockDepthGuard&) = delete;
    ~BlockDepthGuard() { --depth_; }
    [[nodiscard]] bool too_deep() const { return depth_ > kMaxScriptNesting; }

private:
    int& depth_;
};

ScriptBlockOutcome run_if(Lines lines, std::size_t& index, std::string_view statement, ScriptExecContext& ctx) {
    const std::string_view condition = strip_script_parentheses(script_text_after(strip_trailing_braces(statement), 3));
    Body then_body = collect_body(lines, index + 1, BodyMode::Then);
    std::size_t next = then_body.next;
    std::vector<std::string_view> else_lines;
    bool has_else = false;
    std::string_view else_rest;
    if (next < lines.size() && is_script_else_line(normalize_script_line(lines[next]), &else_rest)) {
        has_else = true;
    }
    if (has_else) {
        const std::string_view nested = strip_trailing_braces(else_rest);
        const bool else_if = nested.starts_with("if ") || nested == "if";
        Body else_body = collect_body(lines, next + 1, else_if ? BodyMode::ElseChain : BodyMode::Plain);
        next = else_body.next;
        if (else_if) {
            else_lines.push_back(else_rest);
            else_lines.insert(else_lines.end(), else_body.lines.begin(), else_body.lines.end());
            else_lines.push_back(else_body.closing);
        } else {
            else_lines = std::move(else_body.lines);
        }
    }
    index = next;
    auto holds = evaluate_script_condition(condition, ctx);
    if (!holds) return std::move(holds.error());
    if (*holds) return execute_script_block(then_body.lines, ctx);
    if (has_else) return execute_script_block(else_lines, ctx);
    return completed();
}

// A `for` statement's parts, or false when the text is no `for` statement.
bool split_for(std::string_view statement, std::string_view& variable, std::string_view& start, std::string_view& end) {
    const std::string_view rest = script_text_after(strip_trailing_braces(statement), 4);
    const std::size_t in = rest.find(" in ");
    if (in == std::string_view::npos) return false;
    variable = trim_script_text(rest.substr(0, in));
    const std::string_view range = rest.substr(in + 4);
    const std::size_t dots = range.find("..");
    if (dots == std::string_view::npos) return false;
    start = trim_script_text(range.substr(0, dots));
    end = trim_script_text(range.substr(dots + 2));
    return !variable.empty() && !start.empty() && !end.empty();
}

ScriptBlockOutcome run_for(Lines lines, std::size_t& index, std::string_view statement, std::string_view variable,
                           std::string_view start_text, std::string_view end_text, ScriptExecContext& ctx) {
    const Body body = collect_body(lines, index + 1, BodyMode::Plain);
    index = body.next;
    auto start_value = evaluate_script_argument(start_text, ctx);
    if (!start_value) return std::move(start_value.error());
    auto start = script_operand_u32(*start_value, "for range");
    if (!start) return error(std::move(start.error()));
    auto end_value = evaluate_script_argument(end_text, ctx);
    if (!end_value) return std::move(end_value.error());
    auto end = script_operand_u32(*end_value, "for range");
    if (!end) return error(std::move(end.error()));
    if (*end < *start) return error(fmt::format("for range end {} is less than start {}", *end, *start));
    if (*end - *start > kScriptForIterationLimit) {
        return error(fmt::format("for loop exceeds the {} iteration limit", kScriptForIterationLimit));
    }
    const double* before = find_local(ctx.locals, variable);
    const std::optional<double> remembered = before ? std::optional<double>(*before) : std::nullopt;
    ScriptBlockOutcome outcome;
    for (std::uint64_t i = *start; i < *end; ++i) {
        ctx.run.statement = statement;
        if (!take_script_step(ctx.run)) {
            outcome = script_budget_error(ctx.run);
            break;
        }
        set_local(ctx.locals, variable, static_cast<double>(i));
        outcome = execute_script_block(body.lines, ctx);
        if (outcome.kind != ScriptOutcomeKind::Completed) break;
    }
    if (remembered) set_local(ctx.locals, variable, *remembered);
    else remove_local(ctx.locals, variable);
    return outcome;
}

constexpr std::array<std::string_view, 11> kAssignOperators = {"<<=", ">>=", "+=", "-=", "*=", "/=",
                                                               "%=",  "&=",  "|=", "^=", "="};

std::optional<ScriptBlockOutcome> run_assignment(std::string_view statement, ScriptExecContext& ctx) {
    if (statement.starts_with("let ")) return std::nullopt;
    for (const std::string_view op : kAssignOperators) {
        const std::size_t at = statement.find(op);
        if (at == std::string_view::npos) continue;
        const std::string_view target = trim_script_text(statement.substr(0, at));
        const std::string_view expression = trim_script_text(statement.substr(at + op.size()));
        if (target.empty() || expression.empty() || !is_identifier(target)) return std::nullopt;
        if (op == "=") {
            for (const std::string_view comparison : {"==", "!=", ">=", "<="}) {
                if (statement.find(comparison) != std::string_view::npos) return std::nullopt;
            }
        }
        double* slot = find_local(ctx.locals, target);
        if (!slot) return error(fmt::format("unknown local variable '{}'", target));
        auto value = evaluate_script_argument(expression, ctx);
        if (!value) return std::move(value.error());
        slot = find_local(ctx.locals, target);
        if (!slot) return error(fmt::format("unknown local variable '{}'", target));
        const double old = *slot;
        const double v = *value;
        double result = v;
        if (op == "+=") result = old + v;
        else if (op == "-=") result = old - v;
        else if (op == "*=") result = old * v;
        else if (op == "/=" || op == "%=") {
            if (std::fabs(v) < kWholeTolerance) {
                return error(op == "/=" ? "division by zero in script assignment" : "modulo by zero in script assignment");
            }
            result = op == "/=" ? old / v : std::fmod(old, v);
        } else if (op == "&=" || op == "|=" || op == "^=") {
            auto a = script_operand_u32(old, op);
            if (!a) return error(std::move(a.error()));
            auto b = script_operand_u32(v, op);
            if (!b) return error(std::move(b.error()));
            result = static_cast<double>(op == "&=" ? (*a & *b) : op == "|=" ? (*a | *b) : (*a ^ *b));
        } else if (op == "<<=" || op == ">>=") {
            auto count = script_operand_u32(v, op);
            if (!count) return error(std::move(count.error()));
            if (*count > 31) return error(fmt::format("{} shift count must be between 0 and 31, got {}", op, *count));
            auto bits = script_operand_u32(old, op);
            if (!bits) return error(std::move(bits.error()));
            result = static_cast<double>(op == "<<=" ? static_cast<std::uint32_t>(*bits << *count) : (*bits >> *count));
        }
        *slot = result;
        return completed();
    }
    return std::nullopt;
}

std::optional<ScriptBlockOutcome> run_simple(std::string_view s, ScriptExecContext& ctx) {
    ScriptRun& run = ctx.run;
    std::vector<std::string_view> args;
    if (s == "return") return ScriptBlockOutcome{ScriptOutcomeKind::Return, std::nullopt, {}};
    if (s == "stop") return ScriptBlockOutcome{ScriptOutcomeKind::Stop, std::nullopt, {}};
    if (s.starts_with("return ")) {
        auto value = evaluate_script_argument(trim_script_text(s.substr(7)), ctx);
        if (!value) return std::move(value.error());
        return ScriptBlockOutcome{ScriptOutcomeKind::Return, *value, {}};
    }
    if (statement_call(s, "abort", args) && !args.empty()) {
        return ScriptBlockOutcome{ScriptOutcomeKind::Abort, std::nullopt,
                                  std::string(strip_script_quotes(trim_script_text(args[0])))};
    }
    if (s.starts_with("let ")) {
        const std::string_view rest = s.substr(4);
        const std::size_t eq = rest.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view name = trim_script_text(rest.substr(0, eq));
            auto value = evaluate_script_argument(trim_script_text(rest.substr(eq + 1)), ctx);
            if (!value) return std::move(value.error());
            set_local(ctx.locals, name, *value);
            return completed();
        }
    }
    if (auto assigned = run_assignment(s, ctx)) return assigned;
    if (statement_call(s, "log", args)) {
        if (args.empty()) return error("log expects 1 argument");
        std::string text;
        if (is_quoted_script_text(args[0])) {
            text = std::string(strip_script_quotes(trim_script_text(args[0])));
        } else {
            auto value = evaluate_script_argument(args[0], ctx);
            if (!value) return std::move(value.error());
            text = format_script_number(*value);
        }
        push_script_log(run.workspace, run.script_name, ScriptLogKind::Info, std::move(text));
        return completed();
    }
    if (statement_call(s, "mark_event", args) && !args.empty()) {
        std::string text(strip_script_quotes(trim_script_text(args[0])));
        push_script_log(run.workspace, run.script_name, ScriptLogKind::Event, text);
        push_script_action(run.workspace, run.script_name, "mark_event", std::move(text));
        return completed();
    }
    if (statement_call(s, "assert", args) && !args.empty()) {
        const std::string_view message = args.size() >= 2 ? strip_script_quotes(trim_script_text(args[1])) : args[0];
        auto holds = evaluate_script_condition(args[0], ctx);
        if (!holds) return std::move(holds.error());
        push_script_log(run.workspace, run.script_name, *holds ? ScriptLogKind::Pass : ScriptLogKind::Fail,
                        std::string(message));
        return completed();
    }
    if (s.starts_with("send_message(") || s.starts_with("set_signal(")) {
        const bool send = s.starts_with("send_message(");
        auto canonical = send ? normalize_send_message(s, ctx) : normalize_set_signal(s, ctx);
        if (!canonical) {
            // A stop or abort of a user function inside the arguments passes through unchanged.
            return error(std::move(canonical.error()));
        }
        push_script_action(run.workspace, run.script_name, send ? "send_message" : "set_signal", std::move(*canonical));
        return completed();
    }
    if (statement_call(s, "set_sysvar", args) && args.size() == 2 && is_quoted_script_text(args[0])) {
        const std::string_view name = strip_script_quotes(trim_script_text(args[0]));
        if (!run.workspace.declares(name)) return error(fmt::format("unknown system variable '{}'", name));
        auto value = evaluate_script_argument(args[1], ctx);
        if (!value) return std::move(value.error());
        {
            auto store = run.workspace.cells->store.lock();
            if (store.broken()) return error("system variable storage is unavailable");
            store->insert_or_assign(std::string(name), *value);
        }
        record_system_variable_sample(run.workspace, name, *value);
        return completed();
    }
    std::string_view name;
    std::string_view arguments;
    if (split_script_call(s, name, arguments) && !name.empty() && !is_reserved_script_name(name) &&
        name.find('.') == std::string_view::npos &&
        std::none_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; })) {
        ScriptBlockOutcome outcome = call_script_function(name, split_script_arguments(arguments), ctx);
        if (outcome.kind == ScriptOutcomeKind::Return) return completed();
        return outcome;
    }
    return std::nullopt;
}

// The source line of the running statement: the line of the running code
// whose text holds it (its last line when none does).
std::size_t statement_line(const ScriptRun& run) {
    if (run.code.empty()) return 0;
    const ScriptRun::Code& code = run.code.back();
    const char* at = run.statement.data();
    const std::less_equal<const char*> not_after;
    for (std::size_t i = 0; i < code.lines.size(); ++i) {
        const std::string& line = code.lines[i];
        if (not_after(line.data(), at) && not_after(at, line.data() + line.size())) return code.first_line + i;
    }
    return code.first_line + (code.lines.empty() ? 0 : code.lines.size() - 1);
}

}  // namespace

bool take_script_step(ScriptRun& run) {
    run.free_terms = kScriptTermsPerStep;
    return ++run.steps_used <= run.step_budget;
}

bool take_script_term(ScriptRun& run) {
    if (run.free_terms > 0) {
        --run.free_terms;
        return run.steps_used <= run.step_budget;
    }
    run.free_terms = kScriptTermsPerStep - 1;
    return ++run.steps_used <= run.step_budget;
}

ScriptBlockOutcome script_budget_error(const ScriptRun& run) {
    return error(fmt::format("script step budget exceeded ({} steps) at line {}", run.step_budget, statement_line(run)));
}

ScriptBlockOutcome execute_script_block(Lines lines, ScriptExecContext& ctx) {
    BlockDepthGuard guard(ctx.run.block_depth);
    if (guard.too_deep()) return error("blocks nested too deeply");
    std::size_t index = 0;
    while (index < lines.size()) {
        const std::string_view s = normalize_script_line(lines[index]);
        if (s.empty()) {
            ++index;
            continue;
        }
        ctx.run.statement = s;
        if (!take_script_step(ctx.run)) return script_budget_error(ctx.run);
        if (s.starts_with("if ")) {
            ScriptBlockOutcome outcome = run_if(lines, index, s, ctx);
            if (outcome.kind != ScriptOutcomeKind::Completed) return outcome;
            continue;
        }
        std::string_view variable;
        std::string_view start;
        std::string_view end;
        if (s.starts_with("for ") && split_for(s, variable, start, end)) {
            ScriptBlockOutcome outcome = run_for(lines, index, s, variable, start, end, ctx);
            if (outcome.kind != ScriptOutcomeKind::Completed) return outcome;
            continue;
        }
        ++index;
        if (auto outcome = run_simple(s, ctx)) {
            if (outcome->kind != ScriptOutcomeKind::Completed) return std::move(*outcome);
            continue;
        }
        if (is_brace_only_line(s) || is_script_else_line(s)) continue;
        return error(fmt::format("unsupported statement '{}'", s));
    }
    return completed();
}

ScriptBlockOutcome call_script_function(std::string_view name, std::span<const std::string_view> arguments,
                                        ScriptExecContext& ctx) {
    ScriptRun& run = ctx.run;
    const auto found = run.functions.find(name);
    if (found == run.functions.end()) return completed();
    if (std::find(run.call_stack.begin(), run.call_stack.end(), name) != run.call_stack.end()) {
        return ScriptBlockOutcome{ScriptOutcomeKind::Abort, std::nullopt, fmt::format("Recursive function call: {}", name)};
    }
    const ScriptFunction& function = found->second;
    if (arguments.size() != function.parameters.size()) {
        return error(fmt::format("function '{}' expects {} arguments, got {}", name, function.parameters.size(),
                                 arguments.size()));
    }
    if (!take_script_step(run)) return script_budget_error(run);
    run.call_stack.push_back(found->first);
    ScriptLocals locals;
    locals.reserve(function.parameters.size() + 4);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto value = evaluate_script_argument(arguments[i], ctx);
        if (!value) {
            run.call_stack.pop_back();
            return std::move(value.error());
        }
        set_local(locals, function.parameters[i], *value);
    }
    std::vector<std::string_view> body(function.lines.begin(), function.lines.end());
    ScriptExecContext inner{run, locals};
    const std::string_view caller = run.statement;
    run.code.push_back(ScriptRun::Code{function.lines, function.first_line});
    ScriptBlockOutcome outcome = execute_script_block(body, inner);
    run.code.pop_back();
    run.statement = caller;
    run.call_stack.pop_back();
    return outcome;
}

ScriptBlockOutcome run_script_event_block(ScriptWorkspaceState& workspace, std::size_t script_index,
                                          std::string_view script_name, const ScriptEventBlock& block,
                                          const ScriptContextVariables& context, const ScriptFunctionTable& functions,
                                          std::uint64_t step_budget, std::uint64_t* steps_used) {
    auto execution = workspace.cells->execution.lock();
    if (execution.broken()) return error("script runtime synchronization is unavailable");
    ScriptRun run(workspace, script_index, script_name, context, functions, step_budget);
    run.code.push_back(ScriptRun::Code{block.lines, block.first_line});
    ScriptLocals locals;
    ScriptExecContext ctx{run, locals};
    std::vector<std::string_view> views(block.lines.begin(), block.lines.end());
    ScriptBlockOutcome outcome = execute_script_block(views, ctx);
    if (steps_used) *steps_used = run.steps_used;
    return outcome;
}

}  // namespace narvo
