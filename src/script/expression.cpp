#include "script/expression.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "script/builtins.hpp"
#include "script/run.hpp"
#include "script/step_costs.hpp"
#include "script/text.hpp"
#include "script/tree_memory.hpp"
#include "script/work_meter.hpp"

namespace narvo {

namespace {

ScriptBlockOutcome error_outcome(std::string message) { return ScriptBlockOutcome::error(std::move(message)); }

template <typename T = double>
ScriptValue<T> fail(std::string message) {
    return std::unexpected(error_outcome(std::move(message)));
}

// Counts one level of expression nesting for as long as it lives.
class NestingGuard {
public:
    explicit NestingGuard(int& depth) : depth_(depth) { ++depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    ~NestingGuard() { --depth_; }
    [[nodiscard]] bool too_deep() const { return depth_ > kMaxScriptNesting; }

private:
    int& depth_;
};

// An expression is read once into a tree and the tree is run for every
// evaluation. The tree keeps the reader's order of work exactly: each primary
// takes its expression term where the reader took it, each nesting level
// counts toward the run's depth where the reader counted it, and text the
// reader could not read becomes a node that fails with the reader's message
// at the point where the reader would have failed, after everything before it
// has run.
enum class NodeKind : std::uint8_t {
    Nested,      // a level-1 entry: counts one nesting level around its chain
    TooDeep,     // a level-1 entry or unary operator nested beyond any reachable depth
    Chain,       // left-associative operands of one binary level
    Negate,      // unary '-': counts one nesting level
    Complement,  // unary '~': counts one nesting level
    Number,
    Variable,
    Call,
    Parenthesized,  // `closed` false: "missing ')' in script expression" after the inner expression
    Unreadable,     // a primary the reader refuses with `message`
};

enum class Level : std::uint8_t { Or, Xor, And, Shift, Additive, Multiplicative };

struct TermNode {
    NodeKind kind = NodeKind::Unreadable;
    Level level = Level::Or;
    bool closed = true;
    double number = 0.0;
    std::uint32_t child = 0;
    std::vector<std::pair<char, std::uint32_t>> rest;  // Chain: operator ('<' and '>' for shifts) and operand
    int builtin = -1;                   // Call: the built-in's index, or -1 for a user function
    int depth = 0;                      // Call: the nesting levels counted around it
    mutable std::uint32_t slot = 0;     // Variable: the local's place when last found
    std::uint64_t character_steps = 0;  // Variable, Call: the steps of the text compared or copied when run
    std::string_view name;
    ScriptCallSite call;
    std::string message;
};

}  // namespace

struct ScriptExpressionTree {
    std::string text;
    std::vector<TermNode> nodes;
    std::uint32_t root = 0;
    bool whole = true;  // false: text remains after the expression
    int depth = 0;      // the most nesting levels counted around any node
    ScriptTreeBytes bytes;
};

namespace {

using CompiledExpression = ScriptExpressionTree;

// How an expression's reading is charged: to `run` (none: to nothing), a step
// for each kScriptCharactersPerReadStep characters scanned, taken as the
// reader goes, so that a reading that spends the run's steps or its time
// stops where it is. A whole text is charged to its end; a side of a
// condition only for what it scanned, the condition's level paying the rest.
struct ExpressionReading {
    ScriptRun* run = nullptr;
    bool whole_text = true;
    std::uint64_t steps = 0;  // taken so far
    bool spent = false;       // the run's budget ran out: the tree is not whole

    void take(std::uint64_t due) {
        if (due == 0 || spent) return;
        steps += due;
        if (run && !take_script_character_steps(*run, due)) spent = true;
    }
};

class Compiler {
public:
    Compiler(CompiledExpression& out, ExpressionReading& reading) : out_(out), text_(out.text), reading_(reading) {}

    // False once the reading spent the run's budget.
    bool compile() {
        out_.root = read_or();
        if (!broken_) out_.whole = skip_script_space(text_, pos_) == text_.size();
        const std::size_t scanned = reading_.whole_text && !reading_.spent ? text_.size() : pos_;
        if (reading_.whole_text) script_work_meter.read += scanned;
        reading_.take(script_reading_steps(scanned) - reading_.steps);
        return !reading_.spent;
    }

private:
    CompiledExpression& out_;
    std::string_view text_;
    ExpressionReading& reading_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool broken_ = false;  // the reader would stop with a failure here (or spent its steps); nothing after it is read

    // Each node built takes the steps of the characters scanned up to it.
    std::uint32_t add(TermNode node) {
        reading_.take(script_reading_steps(pos_) - reading_.steps);
        if (reading_.spent) broken_ = true;
        out_.nodes.push_back(std::move(node));
        return static_cast<std::uint32_t>(out_.nodes.size() - 1);
    }
    std::uint32_t unreadable(std::string message) {
        broken_ = true;
        TermNode node;
        node.kind = NodeKind::Unreadable;
        node.message = std::move(message);
        return add(std::move(node));
    }
    std::uint32_t too_deep() {
        broken_ = true;
        TermNode node;
        node.kind = NodeKind::TooDeep;
        return add(std::move(node));
    }
    void skip_space() { pos_ = skip_script_space(text_, pos_); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    // Operators of one level at the cursor: the operator's code, or '\0'.
    char level_operator(Level level) const {
        const char c = peek();
        switch (level) {
        case Level::Or: return c == '|' && peek(1) != '|' ? c : '\0';
        case Level::Xor: return c == '^' && peek(1) != '^' ? c : '\0';
        case Level::And: return c == '&' && peek(1) != '&' ? c : '\0';
        case Level::Shift: return (c == '<' || c == '>') && peek(1) == c ? c : '\0';
        case Level::Additive: return c == '+' || c == '-' ? c : '\0';
        case Level::Multiplicative: return c == '*' || c == '/' || c == '%' ? c : '\0';
        }
        return '\0';
    }

    std::uint32_t read_operand(Level level) {
        if (level == Level::Multiplicative) return read_unary();
        return read_chain(static_cast<Level>(static_cast<int>(level) + 1));
    }

    std::uint32_t read_chain(Level level) {
        const std::uint32_t first = read_operand(level);
        if (broken_) return first;
        TermNode chain;
        chain.kind = NodeKind::Chain;
        chain.level = level;
        chain.child = first;
        for (;;) {
            skip_space();
            const char op = level_operator(level);
            if (op == '\0') break;
            pos_ += level == Level::Shift ? 2 : 1;
            chain.rest.emplace_back(op, read_operand(level));
            if (broken_) break;
        }
        if (chain.rest.empty()) return first;
        return add(std::move(chain));
    }

    std::uint32_t read_or() {
        out_.depth = std::max(out_.depth, ++depth_);
        std::uint32_t result = 0;
        if (depth_ > kMaxScriptNesting) {
            result = too_deep();
        } else {
            TermNode nested;
            nested.kind = NodeKind::Nested;
            nested.child = read_chain(Level::Or);
            result = add(std::move(nested));
        }
        --depth_;
        return result;
    }

    std::uint32_t read_unary() {
        for (;;) {
            skip_space();
            if (peek() != '+') break;
            ++pos_;
        }
        const char c = peek();
        if (c != '-' && c != '~') return read_primary();
        ++pos_;
        out_.depth = std::max(out_.depth, ++depth_);
        std::uint32_t result = 0;
        if (depth_ > kMaxScriptNesting) {
            result = too_deep();
        } else {
            TermNode unary;
            unary.kind = c == '-' ? NodeKind::Negate : NodeKind::Complement;
            unary.child = read_unary();
            result = add(std::move(unary));
        }
        --depth_;
        return result;
    }

    std::uint32_t read_primary() {
        skip_space();
        const char c = peek();
        if (c == '(') {
            ++pos_;
            TermNode group;
            group.kind = NodeKind::Parenthesized;
            group.child = read_or();
            if (!broken_) {
                skip_space();
                if (peek() == ')') {
                    ++pos_;
                } else {
                    group.closed = false;
                    broken_ = true;
                }
            }
            return add(std::move(group));
        }
        if (c == '"') return unreadable("string values cannot be used in numeric expressions");
        if ((c >= '0' && c <= '9') || c == '.') return read_number();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return read_name();
        return unreadable("expected numeric expression");
    }

    std::uint32_t number(double value) {
        TermNode node;
        node.kind = NodeKind::Number;
        node.number = value;
        return add(std::move(node));
    }

    std::uint32_t read_number() {
        const std::size_t start = pos_;
        const auto run = [&](std::size_t from, auto accept) {
            std::string digits;
            std::size_t i = from;
            while (i < text_.size() && (accept(text_[i]) || text_[i] == '_')) {
                if (text_[i] != '_') digits += text_[i];
                ++i;
            }
            pos_ = i;
            return digits;
        };
        const char second = start + 1 < text_.size() ? text_[start + 1] : '\0';
        if (text_[start] == '0' && (second == 'x' || second == 'X')) {
            const std::string digits =
                run(start + 2, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
            std::uint32_t value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
                return unreadable("invalid hexadecimal number literal");
            }
            return number(static_cast<double>(value));
        }
        if (text_[start] == '0' && (second == 'b' || second == 'B')) {
            const std::string digits = run(start + 2, [](char c) { return c == '0' || c == '1'; });
            std::uint32_t value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 2);
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
                return unreadable("invalid binary number literal");
            }
            return number(static_cast<double>(value));
        }
        const std::string digits = run(start, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        std::size_t dots = 0;
        std::size_t numerals = 0;
        for (const char c : digits) {
            if (c == '.') ++dots;
            else ++numerals;
        }
        if (dots > 1 || numerals == 0) return unreadable("invalid number literal");
        double value = 0.0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            // "5." is a valid literal that from_chars reads only up to the dot.
            if (error == std::errc() && end == digits.data() + digits.size() - 1 && digits.back() == '.') {
                return number(value);
            }
            return unreadable("invalid number literal");
        }
        return number(value);
    }

    // A name: a variable read, or a call with its argument texts.
    std::uint32_t read_name() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_script_name_char(text_[pos_])) ++pos_;
        TermNode node;
        node.name = text_.substr(start, pos_ - start);
        const std::size_t after = skip_script_space(text_, pos_);
        // Each read compares the name with the locals' names.
        node.character_steps = script_character_steps(node.name.size());
        if (after >= text_.size() || text_[after] != '(') {
            node.kind = NodeKind::Variable;
            return add(std::move(node));
        }
        long depth = 1;
        bool quoted = false;
        std::size_t close = after + 1;
        for (; close < text_.size(); ++close) {
            const char c = text_[close];
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) break;
        }
        if (close >= text_.size()) return unreadable(fmt::format("missing ')' after function '{}'", node.name));
        pos_ = close + 1;
        node.kind = NodeKind::Call;
        node.call.name = node.name;
        node.call.arguments = script_expression_sites(split_script_arguments(text_.substr(after + 1, close - after - 1)));
        node.builtin = script_builtin_index(node.name);
        node.depth = depth_;
        // A quoted argument (a system variable or signal name) is copied and looked up by each call.
        for (const ScriptExpressionSite& argument : node.call.arguments) {
            if (is_quoted_script_text(argument.text)) node.character_steps += script_character_steps(2 * argument.text.size());
        }
        return add(std::move(node));
    }
};

// A whole number in 0..4294967295 exactly: an operand script_operand_u32 takes as it is.
bool is_u32(double value) { return value >= 0.0 && value <= 4294967295.0 && value == std::trunc(value); }

std::expected<std::uint32_t, ScriptBlockOutcome> as_u32(double value, std::string_view symbol) {
    if (is_u32(value)) return static_cast<std::uint32_t>(value);
    auto operand = script_operand_u32(value, symbol);
    if (!operand) return std::unexpected(error_outcome(std::move(operand.error())));
    return *operand;
}

// Runs a tree. Each node gives its value through `out` and returns false when
// the evaluation ends, with the outcome that ends it in the run's `ending`.
// A tree whose deepest nesting stays within the limit from where it starts
// (`Guarded` false) counts no levels as it goes: the levels only matter to the
// calls it makes, which are given the depth the count would have reached.
template <bool Guarded>
class Evaluator {
public:
    Evaluator(const CompiledExpression& expression, ScriptExecContext& ctx)
        : nodes_(expression.nodes.data()), ctx_(ctx), run_(ctx.run), base_depth_(ctx.run.expression_depth) {}

    // A number or a local at its last place is read in the caller's frame;
    // everything else goes through run().
    [[gnu::always_inline]] bool value_of(std::uint32_t index, double& out) {
        const TermNode& node = nodes_[index];
        if (node.kind == NodeKind::Number) {
            if (!take_script_term(run_)) return end_with_budget();
            out = node.number;
            return true;
        }
        if (node.kind == NodeKind::Variable && node.character_steps == 0 && node.slot < ctx_.locals.size() &&
            same_script_name(ctx_.locals[node.slot].first, node.name)) {
            if (!take_script_term(run_)) return end_with_budget();
            out = ctx_.locals[node.slot].second;
            return true;
        }
        return run(index, out);
    }

    bool run(std::uint32_t index, double& out) {
        const TermNode& node = nodes_[index];
        switch (node.kind) {
        case NodeKind::Nested: {
            if constexpr (!Guarded) return value_of(node.child, out);
            NestingGuard guard(run_.expression_depth);
            if (guard.too_deep()) return end_with_error("expression nested too deeply");
            return run(node.child, out);
        }
        case NodeKind::TooDeep: return end_with_error("expression nested too deeply");
        case NodeKind::Chain: return run_chain(node, out);
        case NodeKind::Negate:
        case NodeKind::Complement: {
            double operand = 0.0;
            if constexpr (Guarded) {
                NestingGuard guard(run_.expression_depth);
                if (guard.too_deep()) return end_with_error("expression nested too deeply");
                if (!value_of(node.child, operand)) return false;
            } else {
                if (!value_of(node.child, operand)) return false;
            }
            if (node.kind == NodeKind::Negate) {
                out = -operand;
                return true;
            }
            if (!is_u32(operand)) return take(complement(operand), out);
            out = static_cast<double>(~static_cast<std::uint32_t>(operand));
            return true;
        }
        // The primaries: one expression term each.
        case NodeKind::Number:
            if (!take_script_term(run_)) return end_with_budget();
            out = node.number;
            return true;
        case NodeKind::Variable:
            if (!take_script_term(run_) || !take_text_steps(node)) return end_with_budget();
            if (const double* local = find_script_local(ctx_.locals, node.name, node.slot)) {
                out = *local;
                return true;
            }
            return take(read_script_variable(node.name, node.slot, ctx_), out);
        case NodeKind::Call: {
            if (!take_script_term(run_) || !take_text_steps(node)) return end_with_budget();
            if constexpr (Guarded) return call(node, out);
            run_.expression_depth = base_depth_ + node.depth;
            const bool ok = call(node, out);
            run_.expression_depth = base_depth_;
            return ok;
        }
        case NodeKind::Parenthesized:
            if (!take_script_term(run_)) return end_with_budget();
            if (!run(node.child, out)) return false;
            if (node.closed) return true;
            return end_with_error("missing ')' in script expression");
        case NodeKind::Unreadable:
            if (!take_script_term(run_)) return end_with_budget();
            return end_with_error(node.message);
        }
        return false;
    }

private:
    const TermNode* nodes_;
    ScriptExecContext& ctx_;
    ScriptRun& run_;
    int base_depth_;

    // The ends of an evaluation are out of line, so that the paths that go
    // on stay small.
    [[gnu::cold, gnu::noinline]] bool end_with(ScriptBlockOutcome outcome) {
        run_.ending = std::move(outcome);
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool end_with_error(std::string message) {
        return end_with(error_outcome(std::move(message)));
    }
    [[gnu::cold, gnu::noinline]] bool end_with_budget() { return end_with(script_budget_error(run_)); }
    bool take_text_steps(const TermNode& node) {
        return node.character_steps == 0 || take_script_character_steps(run_, node.character_steps);
    }
    bool take(ScriptValue<double> value, double& out) {
        if (!value) return end_with(std::move(value.error()));
        out = *value;
        return true;
    }
    // A call: a built-in, given this evaluator for its arguments, or a user
    // function, through the run's function caller.
    bool call(const TermNode& node, double& out) {
        if (node.builtin < 0) return run_.call_function(node.call, ctx_, out);
        return call_script_builtin(node.call, node.builtin, ctx_, evaluate_script_argument, out);
    }

    bool run_chain(const TermNode& chain, double& out) {
        double value = 0.0;
        if (!value_of(chain.child, value)) return false;
        for (const auto& [op, operand] : chain.rest) {
            double right = 0.0;
            if (!value_of(operand, right)) return false;
            if (!combine_into(chain.level, op, value, right)) return false;
        }
        out = value;
        return true;
    }

    bool combine_into(Level level, char op, double& value, double right) {
        if (level == Level::Additive) {
            value = op == '+' ? value + right : value - right;
            return true;
        }
        if (level == Level::Multiplicative && op == '*') {
            value *= right;
            return true;
        }
        if (level != Level::Multiplicative && is_u32(value) && is_u32(right)) {
            const auto a = static_cast<std::uint32_t>(value);
            const auto b = static_cast<std::uint32_t>(right);
            switch (level) {
            case Level::Or: value = static_cast<double>(a | b); return true;
            case Level::Xor: value = static_cast<double>(a ^ b); return true;
            case Level::And: value = static_cast<double>(a & b); return true;
            default:
                if (b > 31) break;  // the full rule reports the count
                value = static_cast<double>(op == '<' ? static_cast<std::uint32_t>(a << b) : (a >> b));
                return true;
            }
        }
        return take(combine(level, op, value, right), value);
    }

    [[gnu::noinline]] static ScriptValue<double> complement(double operand) {
        auto bits = as_u32(operand, "~");
        if (!bits) return std::unexpected(std::move(bits.error()));
        return static_cast<double>(~*bits);
    }

    [[gnu::noinline]] static ScriptValue<double> combine(Level level, char op, double left, double right) {
        switch (level) {
        case Level::Or:
        case Level::Xor:
        case Level::And: {
            const std::string_view symbol = level == Level::Or ? "|" : level == Level::Xor ? "^" : "&";
            auto a = as_u32(left, symbol);
            if (!a) return std::unexpected(std::move(a.error()));
            auto b = as_u32(right, symbol);
            if (!b) return std::unexpected(std::move(b.error()));
            const std::uint32_t bits = op == '|' ? (*a | *b) : op == '^' ? (*a ^ *b) : (*a & *b);
            return static_cast<double>(bits);
        }
        case Level::Shift: {
            const bool shl = op == '<';
            const std::string_view symbol = shl ? std::string_view("<<") : std::string_view(">>");
            auto count = as_u32(right, symbol);
            if (!count) return std::unexpected(std::move(count.error()));
            if (*count > 31) return fail(fmt::format("{} shift count must be between 0 and 31, got {}", symbol, *count));
            auto bits = as_u32(left, symbol);
            if (!bits) return std::unexpected(std::move(bits.error()));
            return static_cast<double>(shl ? static_cast<std::uint32_t>(*bits << *count) : (*bits >> *count));
        }
        case Level::Additive: return op == '+' ? left + right : left - right;
        case Level::Multiplicative:
            if (op == '*') return left * right;
            if (std::fabs(right) < kWholeTolerance) {
                return fail(op == '/' ? "division by zero in script expression" : "modulo by zero in script expression");
            }
            return op == '/' ? left / right : std::fmod(left, right);
        }
        return left;
    }
};

// Each distinct text is read once per thread. A cache is emptied when it
// holds its most texts, or with the others when the trees alive take their
// bound (script/tree_memory.hpp); a running evaluation keeps its own tree alive.
constexpr std::size_t kCachedTextCount = 4096;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Compiled>
using TreeCache = std::unordered_map<std::string, std::shared_ptr<const Compiled>, TextHash, std::equal_to<>>;

template <typename Compiled>
TreeCache<Compiled>& tree_cache() {
    thread_local TreeCache<Compiled> cache;
    return cache;
}

template <typename Compiled>
void empty_tree_cache() {
    TreeCache<Compiled>& cache = tree_cache<Compiled>();
    if (!cache.empty()) cache.clear();
}

// The bytes a tree takes besides the trees of its call arguments, which count their own.
std::size_t expression_tree_bytes(const CompiledExpression& tree) {
    // The text twice: the tree's and its cache key.
    std::size_t bytes = sizeof(CompiledExpression) + 2 * tree.text.capacity() + tree.nodes.capacity() * sizeof(TermNode);
    for (const TermNode& node : tree.nodes) {
        bytes += node.rest.capacity() * sizeof(node.rest[0]) + node.message.capacity() +
                 node.call.arguments.capacity() * sizeof(ScriptExpressionSite);
    }
    return bytes;
}

// A text not read before on this thread, read by `compile`: nullptr once that
// spends the run's budget, and a reading that did is dropped unkept.
template <typename Compiled, typename Compile, typename Bytes>
std::shared_ptr<const Compiled> read_once(std::string_view text, Compile compile, Bytes bytes) {
    TreeCache<Compiled>& cache = tree_cache<Compiled>();
    if (const auto found = cache.find(text); found != cache.end()) return found->second;
    auto compiled = std::make_shared<Compiled>();
    compiled->text = std::string(text);
    if (!compile(*compiled)) return nullptr;
    compiled->bytes.set(bytes(*compiled));
    bound_script_tree_caches();
    if (cache.size() >= kCachedTextCount) cache.clear();
    cache.emplace(compiled->text, compiled);
    return compiled;
}

std::shared_ptr<const CompiledExpression> compiled_expression(std::string_view text, ExpressionReading& reading) {
    return read_once<CompiledExpression>(
        text, [&reading](CompiledExpression& out) { return Compiler(out, reading).compile(); }, expression_tree_bytes);
}

std::shared_ptr<const CompiledExpression> compiled_expression(std::string_view text, ScriptRun& run) {
    ExpressionReading reading{&run};
    return compiled_expression(text, reading);
}

[[gnu::cold, gnu::noinline]] bool end_reading_budget(ScriptExecContext& ctx) {
    ctx.run.ending = script_budget_error(ctx.run);
    return false;
}

[[gnu::cold, gnu::noinline]] bool end_invalid(const CompiledExpression& expression, ScriptExecContext& ctx) {
    ctx.run.ending = error_outcome(fmt::format("invalid expression '{}'", expression.text));
    return false;
}

// The whole text of an expression as one value.
bool run_expression(const CompiledExpression& expression, ScriptExecContext& ctx, double& out) {
    // Within the limit the root is a level-1 entry that counts nothing, so its operand is run directly.
    const bool within = ctx.run.expression_depth + expression.depth <= kMaxScriptNesting;
    if (!(within ? Evaluator<false>(expression, ctx).value_of(expression.nodes[expression.root].child, out)
                 : Evaluator<true>(expression, ctx).run(expression.root, out))) {
        return false;
    }
    if (expression.whole) return true;
    return end_invalid(expression, ctx);
}

// A condition read into its parts: each part is a condition of its own, each
// comparison side and plain value an expression read once.
enum class ConditionKind : std::uint8_t { True, False, Any, All, Compare, Value, TooDeep };

struct ConditionNode {
    ConditionKind kind = ConditionKind::Value;
    std::size_t op_index = 0;  // op's place in kComparisons
    std::vector<std::uint32_t> parts;
    std::shared_ptr<const CompiledExpression> left;
    std::shared_ptr<const CompiledExpression> right;
};

}  // namespace

struct ScriptConditionTree {
    std::string text;
    std::vector<ConditionNode> nodes;
    std::uint32_t root = 0;
    ScriptTreeBytes bytes;
};

namespace {

using CompiledCondition = ScriptConditionTree;

std::shared_ptr<const CompiledCondition> compiled_condition(std::string_view text, ScriptRun* run);

constexpr std::array<std::string_view, 6> kComparisons = {"==", "!=", ">=", "<=", ">", "<"};

// A condition being read, and the run its reading is charged to (none: a check's reading, free).
struct ConditionReading {
    CompiledCondition& out;
    ScriptRun* run = nullptr;
    bool spent = false;  // the run's budget ran out: the tree is not whole

    void take(std::uint64_t steps) {
        if (!spent && steps > 0 && run && !take_script_character_steps(*run, steps)) spent = true;
    }
};

// A side of a comparison or a plain value: read as it goes, its reading part of its level's.
std::shared_ptr<const CompiledExpression> condition_side(ConditionReading& reading, std::string_view text,
                                                         std::uint64_t& steps) {
    ExpressionReading side{reading.run, false};
    auto tree = compiled_expression(text, side);
    steps += side.steps;
    if (side.spent) reading.spent = true;
    return tree;
}

std::uint32_t compile_condition(ConditionReading& reading, std::string_view text, int depth) {
    CompiledCondition& out = reading.out;
    ConditionNode node;
    // Each level scans its text again for its parentheses, joiners and
    // comparisons, and is charged by its characters: a level that joins
    // parts before its scan, a comparison or a value by the reading of its
    // sides as they are read and the rest of its characters after them.
    const std::uint64_t level_steps = script_reading_steps(text.size());
    script_work_meter.read += text.size();
    if (depth > kMaxScriptNesting) reading.take(level_steps);
    if (reading.spent || depth > kMaxScriptNesting) {
        node.kind = ConditionKind::TooDeep;
        out.nodes.push_back(std::move(node));
        return static_cast<std::uint32_t>(out.nodes.size() - 1);
    }
    text = strip_script_parentheses(text);
    const auto add = [&] {
        out.nodes.push_back(std::move(node));
        return static_cast<std::uint32_t>(out.nodes.size() - 1);
    };
    if (text == "true" || text == "false") {
        reading.take(level_steps);
        node.kind = text == "true" ? ConditionKind::True : ConditionKind::False;
        return add();
    }
    for (const std::string_view joiner : {std::string_view("||"), std::string_view("&&")}) {
        if (find_top_level(text, joiner) == std::string_view::npos) continue;
        reading.take(level_steps);
        if (reading.spent) {
            node.kind = ConditionKind::TooDeep;
            return add();
        }
        node.kind = joiner == "||" ? ConditionKind::Any : ConditionKind::All;
        std::string_view rest = text;
        for (;;) {
            const std::size_t at = find_top_level(rest, joiner);
            node.parts.push_back(compile_condition(reading, trim_script_text(rest.substr(0, at)), depth + 1));
            if (reading.spent) break;
            if (at == std::string_view::npos) break;
            rest = rest.substr(at + 2);
        }
        return add();
    }
    for (std::size_t i = 0; i < kComparisons.size(); ++i) {
        const std::string_view op = kComparisons[i];
        const std::size_t at = find_top_level(text, op);
        if (at == std::string_view::npos) continue;
        node.kind = ConditionKind::Compare;
        node.op_index = i;
        std::uint64_t side_steps = 0;
        node.left = condition_side(reading, trim_script_text(text.substr(0, at)), side_steps);
        if (!reading.spent) node.right = condition_side(reading, trim_script_text(text.substr(at + op.size())), side_steps);
        reading.take(level_steps - std::min(level_steps, side_steps));
        return add();
    }
    node.kind = ConditionKind::Value;
    std::uint64_t side_steps = 0;
    node.left = condition_side(reading, text, side_steps);
    reading.take(level_steps - std::min(level_steps, side_steps));
    return add();
}

bool nearly_equal(double a, double b);

bool end_condition(ScriptExecContext& ctx, ScriptBlockOutcome outcome) {
    ctx.run.ending = std::move(outcome);
    return false;
}

bool run_condition(const CompiledCondition& condition, std::uint32_t index, ScriptExecContext& ctx, bool& out) {
    if (!take_script_term(ctx.run)) return end_condition(ctx, script_budget_error(ctx.run));
    NestingGuard guard(ctx.run.expression_depth);
    const ConditionNode& node = condition.nodes[index];
    if (guard.too_deep() || node.kind == ConditionKind::TooDeep) {
        return end_condition(ctx, error_outcome("expression nested too deeply"));
    }
    switch (node.kind) {
    case ConditionKind::True: out = true; return true;
    case ConditionKind::False: out = false; return true;
    case ConditionKind::Any:
    case ConditionKind::All: {
        const bool any = node.kind == ConditionKind::Any;
        for (const std::uint32_t part : node.parts) {
            bool value = false;
            if (!run_condition(condition, part, ctx, value)) return false;
            if (value == any) {
                out = any;
                return true;
            }
        }
        out = !any;
        return true;
    }
    case ConditionKind::Compare: {
        double a = 0.0;
        if (!run_expression(*node.left, ctx, a)) return false;
        double b = 0.0;
        if (!run_expression(*node.right, ctx, b)) return false;
        if (std::isnan(a) || std::isnan(b)) {
            out = false;
            return true;
        }
        switch (node.op_index) {
        case 0: out = nearly_equal(a, b); break;
        case 1: out = !nearly_equal(a, b); break;
        case 2: out = a >= b; break;
        case 3: out = a <= b; break;
        case 4: out = a > b; break;
        default: out = a < b; break;
        }
        return true;
    }
    default: break;
    }
    double value = 0.0;
    if (!run_expression(*node.left, ctx, value)) return false;
    out = value != 0.0;
    return true;
}

bool nearly_equal(double a, double b) { return std::fabs(a - b) < kWholeTolerance; }

std::size_t condition_tree_bytes(const CompiledCondition& tree) {
    // The text twice: the tree's and its cache key.
    std::size_t bytes = sizeof(CompiledCondition) + 2 * tree.text.capacity() + tree.nodes.capacity() * sizeof(ConditionNode);
    for (const ConditionNode& node : tree.nodes) bytes += node.parts.capacity() * sizeof(std::uint32_t);
    return bytes;
}

std::shared_ptr<const CompiledCondition> compiled_condition(std::string_view text, ScriptRun* run) {
    return read_once<CompiledCondition>(
        text,
        [run](CompiledCondition& out) {
            ConditionReading reading{out, run};
            out.root = compile_condition(reading, out.text, 1);
            return !reading.spent;
        },
        condition_tree_bytes);
}

// What an evaluation of the tree from `index` on meets on reading alone, `depth` levels in.
std::optional<std::string> reading_fault(const CompiledExpression& tree, std::uint32_t index, int depth) {
    const TermNode& node = tree.nodes[index];
    const auto nested = [&](int levels) -> std::optional<std::string> {
        if (levels > kMaxScriptNesting) return std::string("expression nested too deeply");
        return reading_fault(tree, node.child, levels);
    };
    switch (node.kind) {
    case NodeKind::Nested:
    case NodeKind::Negate:
    case NodeKind::Complement: return nested(depth + 1);
    case NodeKind::TooDeep: return std::string("expression nested too deeply");
    case NodeKind::Chain: {
        if (auto fault = reading_fault(tree, node.child, depth)) return fault;
        for (const auto& [op, operand] : node.rest) {
            if (auto fault = reading_fault(tree, operand, depth)) return fault;
        }
        return std::nullopt;
    }
    case NodeKind::Number:
    case NodeKind::Variable: return std::nullopt;
    case NodeKind::Call:
        if (node.name == "get_signal" || node.name == "get_sysvar") return std::nullopt;
        for (const ScriptExpressionSite& argument : node.call.arguments) {
            if (is_quoted_script_text(argument.text)) continue;
            if (auto fault = script_expression_reading_fault(argument.text, depth)) return fault;
        }
        return std::nullopt;
    case NodeKind::Parenthesized: {
        if (auto fault = reading_fault(tree, node.child, depth)) return fault;
        if (!node.closed) return std::string("missing ')' in script expression");
        return std::nullopt;
    }
    case NodeKind::Unreadable: return node.message;
    }
    return std::nullopt;
}

std::optional<std::string> condition_reading_fault(const CompiledCondition& tree, std::uint32_t index, int depth) {
    const ConditionNode& node = tree.nodes[index];
    if (depth > kMaxScriptNesting || node.kind == ConditionKind::TooDeep) return std::string("expression nested too deeply");
    for (const std::uint32_t part : node.parts) {
        if (auto fault = condition_reading_fault(tree, part, depth + 1)) return fault;
    }
    for (const auto& side : {node.left, node.right}) {
        if (!side) continue;
        if (auto fault = reading_fault(*side, side->root, depth)) return fault;
        if (!side->whole) return fmt::format("invalid expression '{}'", side->text);
    }
    return std::nullopt;
}

void empty_expression_caches() {
    empty_tree_cache<CompiledExpression>();
    empty_tree_cache<CompiledCondition>();
}
[[maybe_unused]] const bool expression_caches_added = add_script_tree_cache(empty_expression_caches);

}  // namespace

ScriptValue<double> evaluate_script_argument(std::string_view text, ScriptExecContext& ctx) {
    const std::shared_ptr<const CompiledExpression> expression = compiled_expression(text, ctx.run);
    if (!expression) return std::unexpected(script_budget_error(ctx.run));
    double value = 0.0;
    if (!run_expression(*expression, ctx, value)) return std::unexpected(std::move(ctx.run.ending));
    return value;
}

namespace {

// A site's first evaluation reads its tree, out of line so that the evaluations after it stay small.
[[gnu::cold, gnu::noinline]] bool read_expression_site(const ScriptExpressionSite& site, ScriptExecContext& ctx) {
    site.tree = compiled_expression(site.text, ctx.run);
    return site.tree != nullptr || end_reading_budget(ctx);
}
[[gnu::cold, gnu::noinline]] bool read_condition_site(const ScriptConditionSite& site, ScriptExecContext& ctx) {
    site.tree = compiled_condition(site.text, &ctx.run);
    return site.tree != nullptr || end_reading_budget(ctx);
}

}  // namespace

bool evaluate_script_value(const ScriptExpressionSite& site, ScriptExecContext& ctx, double& out) {
    // The tree stays set, and alive, for as long as the code holding the site.
    if (!site.tree && !read_expression_site(site, ctx)) return false;
    return run_expression(*site.tree, ctx, out);
}

ScriptValue<double> evaluate_script_argument(const ScriptExpressionSite& site, ScriptExecContext& ctx) {
    double value = 0.0;
    if (!evaluate_script_value(site, ctx, value)) return std::unexpected(std::move(ctx.run.ending));
    return value;
}

std::optional<std::string> script_expression_reading_fault(std::string_view text, int depth) {
    ExpressionReading reading;
    const std::shared_ptr<const CompiledExpression> tree = compiled_expression(text, reading);
    if (auto fault = reading_fault(*tree, tree->root, depth)) return fault;
    if (!tree->whole) return fmt::format("invalid expression '{}'", tree->text);
    return std::nullopt;
}

std::optional<std::string> script_condition_reading_fault(std::string_view text) {
    const std::shared_ptr<const CompiledCondition> tree = compiled_condition(text, nullptr);
    return condition_reading_fault(*tree, tree->root, 1);
}

std::vector<ScriptExpressionSite> script_expression_sites(std::span<const std::string_view> texts) {
    std::vector<ScriptExpressionSite> sites;
    sites.reserve(texts.size());
    for (const std::string_view text : texts) sites.push_back(ScriptExpressionSite{text, nullptr});
    return sites;
}

std::string_view strip_script_parentheses(std::string_view text) {
    text = trim_script_text(text);
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return text;
    // One pass pairs every '(' with its ')', outside quotes; then each layer
    // whose '(' pairs with the text's last character is taken off.
    std::vector<std::size_t> match(text.size(), std::string_view::npos);
    std::vector<std::size_t> open;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') {
            open.push_back(i);
        } else if (c == ')' && !open.empty()) {
            match[open.back()] = i;
            open.pop_back();
        }
    }
    const char* const base = text.data();
    while (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        const auto first = static_cast<std::size_t>(text.data() - base);
        if (match[first] != first + text.size() - 1) break;
        text = trim_script_text(text.substr(1, text.size() - 2));
    }
    return text;
}

ScriptValue<bool> evaluate_script_condition(std::string_view text, ScriptExecContext& ctx) {
    const std::shared_ptr<const CompiledCondition> condition = compiled_condition(text, &ctx.run);
    if (!condition) return std::unexpected(script_budget_error(ctx.run));
    bool holds = false;
    if (!run_condition(*condition, condition->root, ctx, holds)) return std::unexpected(std::move(ctx.run.ending));
    return holds;
}

bool evaluate_script_truth(const ScriptConditionSite& site, ScriptExecContext& ctx, bool& out) {
    if (!site.tree && !read_condition_site(site, ctx)) return false;
    return run_condition(*site.tree, site.tree->root, ctx, out);
}


}  // namespace narvo
