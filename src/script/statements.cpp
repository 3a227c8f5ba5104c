#include "script/statements.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "script/builtins.hpp"
#include "script/canonical.hpp"
#include "script/expression.hpp"
#include "script/interpreter.hpp"
#include "script/run.hpp"
#include "script/step_costs.hpp"
#include "script/text.hpp"
#include "script/tree_memory.hpp"
#include "script/work_meter.hpp"

namespace narvo {

namespace {

constexpr std::string_view kClosingLine = "}";

using Lines = std::span<const std::string_view>;

ScriptBlockOutcome completed() { return {}; }
ScriptBlockOutcome error(std::string message) { return ScriptBlockOutcome::error(std::move(message)); }


[[gnu::always_inline]] inline double* find_local(ScriptLocals& locals, std::string_view name, std::uint32_t& slot) {
    return find_script_local(locals, name, slot);
}

// A new local, at the end; false once the steps of a new hashed local spend
// the run's budget. Kept out of line so that setting a known one stays small.
[[gnu::noinline]] bool add_local(ScriptRun& run, ScriptLocals& locals, std::string_view name, double value,
                                 std::uint32_t& slot) {
    locals.add(name, value, slot);
    return locals.size() <= kLinearLocals || take_script_character_steps(run, kScriptStepsPerHashedLocal);
}

// Sets the local, adding it when new; false once the steps of a new hashed
// local spend the run's budget.
bool set_local(ScriptRun& run, ScriptLocals& locals, std::string_view name, double value, std::uint32_t& slot) {
    if (double* local = find_local(locals, name, slot)) {
        *local = value;
        return true;
    }
    return add_local(run, locals, name, value, slot);
}

void remove_local(ScriptLocals& locals, std::string_view name) { locals.remove(name); }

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

// A block's lines are read once into statements; every later run of the
// same lines runs what was read. Texts a statement keeps are views into the
// compiled copy of the lines; each statement knows the line of that copy that
// holds it, which is its line among the (equal) lines being run, so errors
// name the same source line as reading them afresh would.
struct StatementList;

enum class StatementKind : std::uint8_t {
    If, For, Return, ReturnValue, Stop, Abort, Let, Assign, Log, LogText, MarkEvent, Assert,
    SendMessage, SetSignal, SetSysvar, UserCall, Skip, Fail,
};

struct Statement {
    StatementKind kind = StatementKind::Skip;
    std::size_t line = 0;    // the statement's line among the lines run
    std::string_view text;   // the statement
    std::string_view first;  // condition, target, variable or name
    std::string_view second; // expression or start
    std::string_view third;  // end of a `for` range
    std::string_view op;     // assignment operator
    mutable std::uint32_t slot = 0;  // the local `first` names: its place when last found
    std::uint64_t character_steps = 0;  // the steps of the text each run copies, logs or compares (For: each round too)
    ScriptExpressionSite value;      // `second` as an expression
    ScriptExpressionSite end;        // `third` as an expression
    ScriptConditionSite condition;   // `first` as a condition: If, Assert
    ScriptCallSite call;             // UserCall
    std::string message;     // Abort reason, log or event text, assert message, Fail error
    std::unique_ptr<StatementList> then_body;  // If, For
    std::unique_ptr<StatementList> else_body;  // If with an else
};

struct StatementList {
    bool too_deep = false;  // nested beyond any depth a run can reach
    std::vector<Statement> statements;
};

}  // namespace

struct ScriptBlockTree {
    std::vector<std::string> lines;
    StatementList body;
    std::uint64_t lookup_steps = 0;   // the lines read again to find this tree among those read before
    std::uint64_t compile_steps = 0;  // the lines read into statements
    ScriptTreeBytes bytes;            // besides the expression and condition trees its statements read
};

namespace {

using CompiledBlock = ScriptBlockTree;

constexpr std::array<std::string_view, 11> kAssignOperators = {"<<=", ">>=", "+=", "-=", "*=", "/=",
                                                               "%=",  "&=",  "|=", "^=", "="};

// The assignment in a statement, or false when the text is no assignment.
bool read_assignment(std::string_view statement, Statement& out) {
    if (statement.starts_with("let ")) return false;
    for (const std::string_view op : kAssignOperators) {
        const std::size_t at = statement.find(op);
        if (at == std::string_view::npos) continue;
        const std::string_view target = trim_script_text(statement.substr(0, at));
        const std::string_view expression = trim_script_text(statement.substr(at + op.size()));
        if (target.empty() || expression.empty() || !is_identifier(target)) return false;
        if (op == "=") {
            for (const std::string_view comparison : {"==", "!=", ">=", "<="}) {
                if (statement.find(comparison) != std::string_view::npos) return false;
            }
        }
        out.kind = StatementKind::Assign;
        out.op = op;
        out.first = target;
        out.second = expression;
        return true;
    }
    return false;
}

// Everything but `if` and `for`, in the order the statement forms are tried.
void read_simple(std::string_view s, Statement& out) {
    std::vector<std::string_view> args;
    if (s == "return") {
        out.kind = StatementKind::Return;
        return;
    }
    if (s == "stop") {
        out.kind = StatementKind::Stop;
        return;
    }
    if (s.starts_with("return ")) {
        out.kind = StatementKind::ReturnValue;
        out.second = trim_script_text(s.substr(7));
        return;
    }
    if (statement_call(s, "abort", args) && !args.empty()) {
        out.kind = StatementKind::Abort;
        out.message = std::string(strip_script_quotes(trim_script_text(args[0])));
        return;
    }
    if (s.starts_with("let ")) {
        const std::string_view rest = s.substr(4);
        const std::size_t eq = rest.find('=');
        if (eq != std::string_view::npos) {
            out.kind = StatementKind::Let;
            out.first = trim_script_text(rest.substr(0, eq));
            out.second = trim_script_text(rest.substr(eq + 1));
            return;
        }
    }
    if (read_assignment(s, out)) return;
    if (statement_call(s, "log", args)) {
        if (args.empty()) {
            out.kind = StatementKind::Fail;
            out.message = "log expects 1 argument";
        } else if (is_quoted_script_text(args[0])) {
            out.kind = StatementKind::LogText;
            out.message = std::string(strip_script_quotes(trim_script_text(args[0])));
        } else {
            out.kind = StatementKind::Log;
            out.second = args[0];
        }
        return;
    }
    if (statement_call(s, "mark_event", args) && !args.empty()) {
        out.kind = StatementKind::MarkEvent;
        out.message = std::string(strip_script_quotes(trim_script_text(args[0])));
        return;
    }
    if (statement_call(s, "assert", args) && !args.empty()) {
        out.kind = StatementKind::Assert;
        out.first = args[0];
        out.message = std::string(args.size() >= 2 ? strip_script_quotes(trim_script_text(args[1])) : args[0]);
        return;
    }
    if (s.starts_with("send_message(") || s.starts_with("set_signal(")) {
        out.kind = s.starts_with("send_message(") ? StatementKind::SendMessage : StatementKind::SetSignal;
        return;
    }
    if (statement_call(s, "set_sysvar", args) && args.size() == 2 && is_quoted_script_text(args[0])) {
        out.kind = StatementKind::SetSysvar;
        out.first = strip_script_quotes(trim_script_text(args[0]));
        out.second = args[1];
        return;
    }
    std::string_view name;
    std::string_view arguments;
    if (split_script_call(s, name, arguments) && !name.empty() && !is_reserved_script_name(name) &&
        name.find('.') == std::string_view::npos &&
        std::none_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; })) {
        out.kind = StatementKind::UserCall;
        out.first = name;
        out.call.name = name;
        out.call.arguments = script_expression_sites(split_script_arguments(arguments));
        return;
    }
    if (is_brace_only_line(s) || is_script_else_line(s)) {
        out.kind = StatementKind::Skip;
        return;
    }
    out.kind = StatementKind::Fail;
    out.message = fmt::format("unsupported statement '{}'", quoted_name(s));
}

// The text a statement's run copies, logs, formats or compares besides the
// terms of its expressions, in steps.
std::uint64_t text_steps(const Statement& statement) {
    switch (statement.kind) {
    // The log line and its Console copy.
    case StatementKind::LogText:
    case StatementKind::Assert: return script_character_steps(2 * statement.message.size());
    // Besides, the action that marks the event.
    case StatementKind::MarkEvent: return kScriptStepsPerMarkedEvent + script_character_steps(3 * statement.message.size());
    case StatementKind::Abort: return script_character_steps(statement.message.size());
    // The name compared with the declared ones, copied into the store and into the sample.
    case StatementKind::SetSysvar: return script_character_steps(3 * statement.first.size());
    // The statement is read afresh and its action formatted by each run.
    case StatementKind::SendMessage:
    case StatementKind::SetSignal: return script_character_steps(2 * statement.text.size());
    // The name compared with the locals' (or the call stack's) names.
    case StatementKind::Let:
    case StatementKind::Assign:
    case StatementKind::For:
    case StatementKind::UserCall: return script_character_steps(statement.first.size());
    default: return 0;
    }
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

class BlockCompiler {
public:
    explicit BlockCompiler(const std::vector<std::string>& lines) : lines_(lines) {
        starts_.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) starts_.emplace_back(lines[i].data(), i);
        std::sort(starts_.begin(), starts_.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
    }

    void compile(Lines lines, StatementList& out, int depth) {
        if (depth > kMaxScriptNesting) {
            out.too_deep = true;
            return;
        }
        std::size_t index = 0;
        while (index < lines.size()) {
            const std::string_view s = normalize_script_line(lines[index]);
            if (s.empty()) {
                ++index;
                continue;
            }
            Statement statement;
            statement.text = s;
            locate(s, statement);
            std::string_view variable;
            std::string_view start;
            std::string_view end;
            if (s.starts_with("if ")) {
                read_if(lines, index, s, statement, depth);
            } else if (s.starts_with("for ") && split_for(s, variable, start, end)) {
                const Body body = collect_body(lines, index + 1, BodyMode::Plain);
                index = body.next;
                statement.kind = StatementKind::For;
                statement.first = variable;
                statement.second = start;
                statement.third = end;
                statement.then_body = std::make_unique<StatementList>();
                compile(body.lines, *statement.then_body, depth + 1);
            } else {
                ++index;
                read_simple(s, statement);
            }
            statement.value.text = statement.second;
            statement.end.text = statement.third;
            statement.condition.text = statement.first;
            statement.character_steps = text_steps(statement);
            out.statements.push_back(std::move(statement));
        }
    }

private:
    const std::vector<std::string>& lines_;
    // Where each line of the compiled copy starts, in address order.
    std::vector<std::pair<const char*, std::size_t>> starts_;

    // The line of the compiled copy that holds the text (the first line when none does).
    void locate(std::string_view text, Statement& statement) const {
        const std::less<> before;
        const auto after = std::upper_bound(starts_.begin(), starts_.end(), text.data(),
                                            [&](const char* at, const auto& start) { return before(at, start.first); });
        if (after == starts_.begin()) return;
        const std::string& line = lines_[std::prev(after)->second];
        if (!before(line.data() + line.size(), text.data())) statement.line = std::prev(after)->second;
    }

    void read_if(Lines lines, std::size_t& index, std::string_view s, Statement& statement, int depth) {
        statement.kind = StatementKind::If;
        statement.first = strip_script_parentheses(script_text_after(strip_trailing_braces(s), 3));
        Body then_body = collect_body(lines, index + 1, BodyMode::Then);
        std::size_t next = then_body.next;
        std::string_view else_rest;
        const bool has_else = next < lines.size() && is_script_else_line(normalize_script_line(lines[next]), &else_rest);
        std::vector<std::string_view> else_lines;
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
        statement.then_body = std::make_unique<StatementList>();
        compile(then_body.lines, *statement.then_body, depth + 1);
        if (has_else) {
            statement.else_body = std::make_unique<StatementList>();
            compile(else_lines, *statement.else_body, depth + 1);
        }
    }
};

// Each distinct list of lines is read once per thread. The cache is emptied
// when it holds its most blocks, or with the others when the trees alive take
// their bound (script/tree_memory.hpp); a running block keeps its own copy
// alive, and a block or function that ran finds its tree through its holder
// while the cache keeps it.
constexpr std::size_t kCachedBlockLimit = 1024;

using BlockCache = std::unordered_map<std::size_t, std::shared_ptr<const CompiledBlock>>;

BlockCache& block_cache() {
    thread_local BlockCache cache;
    return cache;
}

void empty_block_cache() {
    BlockCache& cache = block_cache();
    if (!cache.empty()) cache.clear();
}
[[maybe_unused]] const bool block_cache_added = add_script_tree_cache(empty_block_cache);

std::size_t statement_list_bytes(const StatementList& list) {
    std::size_t bytes = list.statements.capacity() * sizeof(Statement);
    for (const Statement& statement : list.statements) {
        bytes += statement.message.capacity() + statement.call.arguments.capacity() * sizeof(ScriptExpressionSite);
        if (statement.then_body) bytes += sizeof(StatementList) + statement_list_bytes(*statement.then_body);
        if (statement.else_body) bytes += sizeof(StatementList) + statement_list_bytes(*statement.else_body);
    }
    return bytes;
}

// The bytes a block's tree takes besides the expression and condition trees its statements read.
std::size_t block_tree_bytes(const CompiledBlock& tree) {
    std::size_t bytes = sizeof(CompiledBlock) + tree.lines.capacity() * sizeof(std::string) + statement_list_bytes(tree.body);
    for (const std::string& line : tree.lines) bytes += line.capacity();
    return bytes;
}

// A tree with the steps finding it took: a lookup, or reading the lines.
struct FoundBlock {
    std::shared_ptr<const CompiledBlock> tree;
    std::uint64_t lookup_steps = 0;
    std::uint64_t compile_steps = 0;
};

FoundBlock compiled_block(std::span<const std::string> lines) {
    BlockCache& cache = block_cache();
    std::size_t key = lines.size();
    std::size_t bytes = 0;
    for (const std::string_view line : lines) {
        key = key * 1099511628211ULL ^ std::hash<std::string_view>{}(line);
        bytes += line.size();
    }
    const auto found = cache.find(key);
    if (found != cache.end() &&
        std::equal(found->second->lines.begin(), found->second->lines.end(), lines.begin(), lines.end())) {
        return {found->second, found->second->lookup_steps, 0};
    }
    auto compiled = std::make_shared<CompiledBlock>();
    compiled->lines.assign(lines.begin(), lines.end());
    compiled->lookup_steps = script_character_steps(bytes);
    compiled->compile_steps = lines.size() * kScriptStepsPerCompiledLine + script_character_steps(bytes);
    const std::vector<std::string_view> views(compiled->lines.begin(), compiled->lines.end());
    BlockCompiler(compiled->lines).compile(views, compiled->body, 1);
    compiled->bytes.set(block_tree_bytes(*compiled));
    if (found != cache.end()) cache.erase(found);
    bound_script_tree_caches();
    if (cache.size() >= kCachedBlockLimit) cache.clear();
    cache.emplace(key, compiled);
    return {compiled, compiled->lookup_steps, compiled->compile_steps};
}

// The tree the holder finds, or else the one found for the lines, which the
// holder finds from now on while the cache keeps it: its lines never change.
FoundBlock held_block(const ScriptTreeHolder& holder, std::span<const std::string> lines) {
    if (auto tree = holder.tree.lock()) return {std::move(tree), 0, 0};
    FoundBlock found = compiled_block(lines);
    holder.tree = found.tree;
    return found;
}

// Statements, bodies and calls return true when they complete; false when
// they end the run of their body otherwise, with the outcome in the run's
// `ending` (a return, a stop, an abort or an error).
// The ends are out of line, so that the paths that go on stay small.
[[gnu::cold, gnu::noinline]] bool end_run(ScriptRun& run, ScriptBlockOutcome outcome) {
    run.ending = std::move(outcome);
    return false;
}
[[gnu::cold, gnu::noinline]] bool end_with_error(ScriptRun& run, std::string message) {
    return end_run(run, error(std::move(message)));
}
[[gnu::cold, gnu::noinline]] bool end_with_budget(ScriptRun& run) { return end_run(run, script_budget_error(run)); }
// A return or a stop, set in place.
bool end_without_text(ScriptRun& run, ScriptOutcomeKind kind, std::optional<double> value = std::nullopt) {
    run.ending.kind = kind;
    run.ending.value = value;
    run.ending.text.clear();
    return false;
}

bool run_list(const StatementList& list, ScriptExecContext& ctx);
bool run_statements(const StatementList& list, ScriptExecContext& ctx);

// The script's name in `entries` log lines or actions.
bool take_entries_name(ScriptRun& run, std::uint64_t entries) {
    return run.name_steps == 0 || take_script_character_steps(run, entries * run.name_steps);
}

bool take_statement_text(ScriptRun& run, const Statement& statement) {
    return statement.character_steps == 0 || take_script_character_steps(run, statement.character_steps);
}

bool run_for(const Statement& statement, ScriptExecContext& ctx) {
    ScriptRun& run = ctx.run;
    double start_value = 0.0;
    if (!evaluate_script_value(statement.value, ctx, start_value)) return false;
    auto start = script_operand_u32(start_value, "for range");
    if (!start) return end_with_error(run, std::move(start.error()));
    double end_value = 0.0;
    if (!evaluate_script_value(statement.end, ctx, end_value)) return false;
    auto end = script_operand_u32(end_value, "for range");
    if (!end) return end_with_error(run, std::move(end.error()));
    if (*end < *start) return end_with_error(run, fmt::format("for range end {} is less than start {}", *end, *start));
    if (*end - *start > kScriptForIterationLimit) {
        return end_with_error(run, fmt::format("for loop exceeds the {} iteration limit", kScriptForIterationLimit));
    }
    const std::string_view variable = statement.first;
    const double* before = find_local(ctx.locals, variable, statement.slot);
    const std::optional<double> remembered = before ? std::optional<double>(*before) : std::nullopt;
    bool completed = true;
    {
        // Every round runs the body one level deeper: counted once around them all.
        BlockDepthGuard guard(run.block_depth);
        const bool too_deep = guard.too_deep() || statement.then_body->too_deep;
        for (std::uint64_t i = *start; i < *end; ++i) {
            run.line = statement.line;
            if (!take_script_step(run) || !take_statement_text(run, statement)) {
                completed = end_with_budget(run);
                break;
            }
            if (!set_local(run, ctx.locals, variable, static_cast<double>(i), statement.slot)) {
                completed = end_with_budget(run);
                break;
            }
            if (too_deep) {
                completed = end_with_error(run, "blocks nested too deeply");
                break;
            }
            if (!run_statements(*statement.then_body, ctx)) {
                completed = false;
                break;
            }
        }
    }
    // The variable is among the locals (it was remembered there): no new local.
    if (remembered) (void)set_local(run, ctx.locals, variable, *remembered, statement.slot);
    else remove_local(ctx.locals, variable);
    return completed;
}

[[gnu::cold, gnu::noinline]] bool end_unknown_local(ScriptRun& run, std::string_view target) {
    return end_with_error(run, fmt::format("unknown local variable '{}'", quoted_name(target)));
}

// `old` combined with `v` by an operator other than =, += , -= and *=.
[[gnu::noinline]] bool combine_assigned(ScriptRun& run, std::string_view op, double old, double v, double& result) {
    if (op == "/=" || op == "%=") {
        if (std::fabs(v) < kWholeTolerance) {
            return end_with_error(run, op == "/=" ? "division by zero in script assignment"
                                                  : "modulo by zero in script assignment");
        }
        result = op == "/=" ? old / v : std::fmod(old, v);
    } else if (op == "&=" || op == "|=" || op == "^=") {
        auto a = script_operand_u32(old, op);
        if (!a) return end_with_error(run, std::move(a.error()));
        auto b = script_operand_u32(v, op);
        if (!b) return end_with_error(run, std::move(b.error()));
        result = static_cast<double>(op == "&=" ? (*a & *b) : op == "|=" ? (*a | *b) : (*a ^ *b));
    } else if (op == "<<=" || op == ">>=") {
        auto count = script_operand_u32(v, op);
        if (!count) return end_with_error(run, std::move(count.error()));
        if (*count > 31) {
            return end_with_error(run, fmt::format("{} shift count must be between 0 and 31, got {}", op, *count));
        }
        auto bits = script_operand_u32(old, op);
        if (!bits) return end_with_error(run, std::move(bits.error()));
        result = static_cast<double>(op == "<<=" ? static_cast<std::uint32_t>(*bits << *count) : (*bits >> *count));
    }
    return true;
}

bool run_assignment(const Statement& statement, ScriptExecContext& ctx) {
    // The expression leaves these locals as they are (the calls in it run
    // with their own), so the place found stays the target's.
    double* slot = find_local(ctx.locals, statement.first, statement.slot);
    if (!slot) return end_unknown_local(ctx.run, statement.first);
    double v = 0.0;
    if (!evaluate_script_value(statement.value, ctx, v)) return false;
    // The operator's first character tells it: '<' and '>' are the shifts.
    switch (statement.op.front()) {
    case '=': *slot = v; return true;
    case '+': *slot += v; return true;
    case '-': *slot -= v; return true;
    case '*': *slot *= v; return true;
    default: return combine_assigned(ctx.run, statement.op, *slot, v, *slot);
    }
}

bool invoke_function(const ScriptCallSite& call, ScriptExecContext& ctx);

[[gnu::noinline]] bool run_statement(const Statement& statement, ScriptExecContext& ctx) {
    ScriptRun& run = ctx.run;
    switch (statement.kind) {
    case StatementKind::If: {
        bool holds = false;
        if (!evaluate_script_truth(statement.condition, ctx, holds)) return false;
        if (holds) return run_list(*statement.then_body, ctx);
        if (statement.else_body) return run_list(*statement.else_body, ctx);
        return true;
    }
    case StatementKind::For: return run_for(statement, ctx);
    case StatementKind::Return: return end_without_text(run, ScriptOutcomeKind::Return);
    case StatementKind::Stop: return end_without_text(run, ScriptOutcomeKind::Stop);
    case StatementKind::ReturnValue: {
        double value = 0.0;
        if (!evaluate_script_value(statement.value, ctx, value)) return false;
        return end_without_text(run, ScriptOutcomeKind::Return, value);
    }
    case StatementKind::Abort:
        return end_run(run, ScriptBlockOutcome{ScriptOutcomeKind::Abort, std::nullopt, quoted_name(statement.message)});
    case StatementKind::Let: {
        double value = 0.0;
        if (!evaluate_script_value(statement.value, ctx, value)) return false;
        return set_local(run, ctx.locals, statement.first, value, statement.slot) || end_with_budget(run);
    }
    case StatementKind::Assign: return run_assignment(statement, ctx);
    case StatementKind::Log: {
        double value = 0.0;
        if (!evaluate_script_value(statement.value, ctx, value)) return false;
        const std::string text = format_script_number(value);
        script_work_meter.formatted += text.size();
        // The number formatted, then its log line and the line's Console copy.
        if (!take_entries_name(run, 1) || !take_script_character_steps(run, script_character_steps(3 * text.size()))) {
            return end_with_budget(run);
        }
        push_script_log(run.workspace, run.script_index, run.script_name, ScriptLogKind::Info, text);
        return true;
    }
    case StatementKind::LogText:
        if (!take_entries_name(run, 1)) return end_with_budget(run);
        push_script_log(run.workspace, run.script_index, run.script_name, ScriptLogKind::Info, statement.message);
        return true;
    case StatementKind::MarkEvent:
        if (!take_entries_name(run, 2)) return end_with_budget(run);
        push_script_log(run.workspace, run.script_index, run.script_name, ScriptLogKind::Event, statement.message);
        push_script_action(run.workspace, run.script_index, run.script_name, "mark_event", statement.message);
        return true;
    case StatementKind::Assert: {
        bool holds = false;
        if (!evaluate_script_truth(statement.condition, ctx, holds)) return false;
        if (!take_entries_name(run, 1)) return end_with_budget(run);
        push_script_log(run.workspace, run.script_index, run.script_name,
                        holds ? ScriptLogKind::Pass : ScriptLogKind::Fail, statement.message);
        return true;
    }
    case StatementKind::SendMessage:
    case StatementKind::SetSignal: {
        const bool send = statement.kind == StatementKind::SendMessage;
        auto canonical = send ? normalize_send_message(statement.text, ctx) : normalize_set_signal(statement.text, ctx);
        if (!canonical) {
            // A stop or abort of a user function inside the arguments passes through unchanged.
            return end_with_error(run, std::move(canonical.error()));
        }
        if (!take_entries_name(run, 1)) return end_with_budget(run);
        push_script_action(run.workspace, run.script_index, run.script_name, send ? "send_message" : "set_signal",
                           std::move(*canonical));
        return true;
    }
    case StatementKind::SetSysvar: {
        const std::string_view name = statement.first;
        script_work_meter.compared += name.size();
        if (!run.workspace.declares(name)) return end_with_error(run, fmt::format("unknown system variable '{}'", quoted_name(name)));
        double value = 0.0;
        if (!evaluate_script_value(statement.value, ctx, value)) return false;
        {
            auto store = run.workspace.cells->store.lock();
            if (store.broken()) return end_with_error(run, "system variable storage is unavailable");
            store->insert_or_assign(std::string(name), value);
        }
        record_system_variable_sample(run.workspace, name, value);
        // The name copied into the store's key and into the sample.
        script_work_meter.copied += 2 * name.size();
        return true;
    }
    case StatementKind::UserCall:
        // A return ends the function, not the caller's body.
        return invoke_function(statement.call, ctx) || run.ending.kind == ScriptOutcomeKind::Return;
    case StatementKind::Skip: return true;
    case StatementKind::Fail: return end_with_error(run, statement.message);
    }
    return true;
}

// The statements of a list, at the depth the caller counted for it.
bool run_statements(const StatementList& list, ScriptExecContext& ctx) {
    ScriptRun& run = ctx.run;
    for (const Statement& statement : list.statements) {
        run.line = statement.line;
        if (!take_script_step(run) || !take_statement_text(run, statement)) return end_with_budget(run);
        // Assignments, the commonest statements, are run without the frame of the others.
        const bool ok = statement.kind == StatementKind::Assign ? run_assignment(statement, ctx)
                                                                : run_statement(statement, ctx);
        if (!ok) return false;
    }
    return true;
}

bool run_list(const StatementList& list, ScriptExecContext& ctx) {
    BlockDepthGuard guard(ctx.run.block_depth);
    if (guard.too_deep() || list.too_deep) return end_with_error(ctx.run, "blocks nested too deeply");
    return run_statements(list, ctx);
}

// The locals of a function call. Calls nest, so this thread keeps one list
// per depth of calls and lends each call the list of its depth, emptied when
// the call ends: a call allocates nothing once its names have room.
class LocalsLease {
public:
    LocalsLease() {
        Lists& lists = this_thread_lists();
        if (lists.depth == lists.by_depth.size()) lists.by_depth.emplace_back();
        locals_ = &lists.by_depth[lists.depth++];
    }
    LocalsLease(const LocalsLease&) = delete;
    LocalsLease& operator=(const LocalsLease&) = delete;
    ~LocalsLease() {
        locals_->clear();
        --this_thread_lists().depth;
    }

    [[nodiscard]] ScriptLocals& locals() const { return *locals_; }

private:
    struct Lists {
        std::deque<ScriptLocals> by_depth;  // a deque keeps the lists lent in place as it grows
        std::size_t depth = 0;
    };
    static Lists& this_thread_lists() {
        thread_local Lists lists;
        return lists;
    }

    ScriptLocals* locals_ = nullptr;
};

// Runs a user function's body with its arguments as its first locals. A
// name without a function completes at once.
bool invoke_function(const ScriptCallSite& call, ScriptExecContext& ctx) {
    ScriptRun& run = ctx.run;
    const std::string_view name = call.name;
    const bool known = call.found_in_run == run.serial;
    if (!known) {
        const auto entry = run.functions.find(name);
        if (entry == run.functions.end()) {
            call.found_in_run = run.serial;
            call.function = nullptr;
            return true;
        }
        call.function = &*entry;
    }
    const ScriptFunctionTable::value_type* found = call.function;
    if (!found) return true;
    if (std::find(run.call_stack.begin(), run.call_stack.end(), name) != run.call_stack.end()) {
        return end_run(run, ScriptBlockOutcome{ScriptOutcomeKind::Abort, std::nullopt,
                                               fmt::format("Recursive function call: {}", name)});
    }
    const ScriptFunction& function = found->second;
    if (call.arguments.size() != function.parameters.size()) {
        return end_with_error(run, fmt::format("function '{}' expects {} arguments, got {}", name,
                                               function.parameters.size(), call.arguments.size()));
    }
    if (!take_script_step(run)) return end_with_budget(run);
    run.call_stack.push_back(found->first);
    const LocalsLease lease;
    ScriptLocals& locals = lease.locals();
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        double value = 0.0;
        if (!evaluate_script_value(call.arguments[i], ctx, value)) {
            run.call_stack.pop_back();
            return false;
        }
        // The first parameter meets no locals: it is added without a search.
        std::uint32_t slot = static_cast<std::uint32_t>(i);
        const std::string_view parameter = function.parameters[i];
        if (!(i == 0 ? add_local(run, locals, parameter, value, slot) : set_local(run, locals, parameter, value, slot))) {
            run.call_stack.pop_back();
            return end_with_budget(run);
        }
    }
    // Within one run a name always calls the same lines, so the site's body
    // stays set, and held by the run, until the run ends.
    if (!known) {
        FoundBlock held = held_block(function.compiled, function.lines);
        call.body_in_run = held.tree.get();
        run.called_bodies.push_back(std::move(held.tree));
        call.found_in_run = run.serial;
        run.compile_steps += held.compile_steps;
        if (!take_script_character_steps(run, held.lookup_steps)) {
            run.call_stack.pop_back();
            return end_with_budget(run);
        }
    }
    const CompiledBlock* body = call.body_in_run;
    ScriptExecContext inner{run, locals};
    const std::size_t caller_first_line = run.first_line;
    const std::size_t caller_line = run.line;
    run.first_line = function.first_line;
    const bool completed = run_list(body->body, inner);
    run.first_line = caller_first_line;
    run.line = caller_line;
    run.call_stack.pop_back();
    return completed;
}

std::optional<ScriptReadingFault> list_reading_fault(const StatementList& list, std::size_t line) {
    if (list.too_deep) return ScriptReadingFault{line, "blocks nested too deeply"};
    for (const Statement& statement : list.statements) {
        const auto at = [&](std::optional<std::string> message) -> std::optional<ScriptReadingFault> {
            if (!message) return std::nullopt;
            return ScriptReadingFault{statement.line, std::move(*message)};
        };
        std::optional<ScriptReadingFault> fault;
        switch (statement.kind) {
        case StatementKind::Fail: return ScriptReadingFault{statement.line, statement.message};
        case StatementKind::If:
        case StatementKind::Assert: fault = at(script_condition_reading_fault(statement.first)); break;
        case StatementKind::For:
            fault = at(script_expression_reading_fault(statement.second));
            if (!fault) fault = at(script_expression_reading_fault(statement.third));
            break;
        case StatementKind::ReturnValue:
        case StatementKind::Let:
        case StatementKind::Assign:
        case StatementKind::Log:
        case StatementKind::SetSysvar: fault = at(script_expression_reading_fault(statement.second)); break;
        case StatementKind::UserCall:
            for (const ScriptExpressionSite& argument : statement.call.arguments) {
                if ((fault = at(script_expression_reading_fault(argument.text)))) break;
            }
            break;
        default: break;
        }
        if (fault) return fault;
        for (const auto* body : {statement.then_body.get(), statement.else_body.get()}) {
            if (body && (fault = list_reading_fault(*body, statement.line))) return fault;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ScriptReadingFault> find_script_reading_fault(std::span<const std::string> lines) {
    return list_reading_fault(compiled_block(lines).tree->body, 0);
}

std::uint64_t compile_script_event_block(const ScriptEventBlock& block) {
    const FoundBlock found = held_block(block.compiled, block.lines);
    return found.lookup_steps + found.compile_steps;
}

bool call_script_function_value(const ScriptCallSite& call, ScriptExecContext& ctx, double& out) {
    ScriptRun& run = ctx.run;
    if (!invoke_function(call, ctx)) {
        if (run.ending.kind != ScriptOutcomeKind::Return) return false;
        if (run.ending.value) {
            out = *run.ending.value;
            return true;
        }
    }
    return end_with_error(run, fmt::format("function '{}' returned no value", call.name));
}

ScriptBlockOutcome run_script_event_block(ScriptWorkspaceState& workspace, std::size_t script_index,
                                          std::string_view script_name, const ScriptEventBlock& block,
                                          const ScriptContextVariables& context, const ScriptFunctionTable& functions,
                                          std::uint64_t step_budget, std::uint64_t* steps_used,
                                          std::uint64_t* compile_steps, const ScriptTimeLimit* time_limit,
                                          bool* timed_out, const ScriptActionTargets* targets) {
    auto execution = workspace.cells->execution.lock();
    if (execution.broken()) return error("script runtime synchronization is unavailable");
    ScriptRun run(workspace, script_index, script_name, context, functions, call_script_function_value, step_budget,
                  time_limit);
    run.targets = targets;
    run.first_line = block.first_line;
    ScriptLocals locals;
    ScriptExecContext ctx{run, locals};
    const FoundBlock found = held_block(block.compiled, block.lines);
    run.compile_steps = found.compile_steps;
    const bool ran_through =
        take_script_character_steps(run, found.lookup_steps) ? run_list(found.tree->body, ctx) : end_with_budget(run);
    if (steps_used) *steps_used = run.steps_used;
    if (compile_steps) *compile_steps = run.compile_steps;
    if (timed_out) *timed_out = run.timed_out;
    if (ran_through) return completed();
    return std::move(run.ending);
}

}  // namespace narvo
