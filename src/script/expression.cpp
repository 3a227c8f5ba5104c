#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "script/interpreter.hpp"
#include "script/text.hpp"

namespace narvo {

namespace {

constexpr double kWholeTolerance = 2.220446049250313e-16;  // 2^-52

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

struct Reader {
    std::string_view text;
    std::size_t& pos;
    ScriptExecContext& ctx;

    void skip_space() { pos = skip_script_space(text, pos); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
};

ScriptValue<double> read_or(Reader& r);

std::expected<std::uint32_t, ScriptBlockOutcome> as_u32(double value, std::string_view symbol) {
    auto operand = script_operand_u32(value, symbol);
    if (!operand) return std::unexpected(error_outcome(std::move(operand.error())));
    return *operand;
}

template <typename Next, typename Apply>
ScriptValue<double> read_bitwise(Reader& r, char op, Next next, Apply apply) {
    auto left = next(r);
    if (!left) return left;
    double value = *left;
    for (;;) {
        r.skip_space();
        if (r.peek() != op || r.peek(1) == op) return value;
        ++r.pos;
        auto right = next(r);
        if (!right) return right;
        const char symbol[2] = {op, '\0'};
        auto a = as_u32(value, symbol);
        if (!a) return std::unexpected(std::move(a.error()));
        auto b = as_u32(*right, symbol);
        if (!b) return std::unexpected(std::move(b.error()));
        value = static_cast<double>(apply(*a, *b));
    }
}

ScriptValue<double> read_number(Reader& r) {
    const std::string_view text = r.text;
    std::size_t start = r.pos;
    const auto run = [&](std::size_t from, auto accept) {
        std::string digits;
        std::size_t i = from;
        while (i < text.size() && (accept(text[i]) || text[i] == '_')) {
            if (text[i] != '_') digits += text[i];
            ++i;
        }
        r.pos = i;
        return digits;
    };
    if (text[start] == '0' && start + 1 < text.size() && (text[start + 1] == 'x' || text[start + 1] == 'X')) {
        const std::string digits = run(start + 2, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            return fail("invalid hexadecimal number literal");
        }
        return static_cast<double>(value);
    }
    if (text[start] == '0' && start + 1 < text.size() && (text[start + 1] == 'b' || text[start + 1] == 'B')) {
        const std::string digits = run(start + 2, [](char c) { return c == '0' || c == '1'; });
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 2);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            return fail("invalid binary number literal");
        }
        return static_cast<double>(value);
    }
    const std::string digits = run(start, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    std::size_t dots = 0;
    std::size_t numerals = 0;
    for (const char c : digits) {
        if (c == '.') ++dots;
        else ++numerals;
    }
    if (dots > 1 || numerals == 0) return fail("invalid number literal");
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        // "5." is a valid literal that from_chars reads only up to the dot.
        if (error == std::errc() && end == digits.data() + digits.size() - 1 && digits.back() == '.') return value;
        return fail("invalid number literal");
    }
    return value;
}

ScriptValue<double> read_unary(Reader& r);

ScriptValue<double> read_primary(Reader& r) {
    if (!take_script_term(r.ctx.run)) return std::unexpected(script_budget_error(r.ctx.run));
    r.skip_space();
    const char c = r.peek();
    if (c == '(') {
        ++r.pos;
        auto value = read_or(r);
        if (!value) return value;
        r.skip_space();
        if (r.peek() != ')') return fail("missing ')' in script expression");
        ++r.pos;
        return value;
    }
    if (c == '"') return fail("string values cannot be used in numeric expressions");
    if ((c >= '0' && c <= '9') || c == '.') return read_number(r);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return evaluate_script_call(r.text, r.pos, r.ctx);
    return fail("expected numeric expression");
}

ScriptValue<double> read_unary(Reader& r) {
    for (;;) {
        r.skip_space();
        if (r.peek() != '+') break;
        ++r.pos;
    }
    const char c = r.peek();
    if (c != '-' && c != '~') return read_primary(r);
    ++r.pos;
    NestingGuard guard(r.ctx.run.expression_depth);
    if (guard.too_deep()) return fail("expression nested too deeply");
    auto operand = read_unary(r);
    if (!operand) return operand;
    if (c == '-') return -*operand;
    auto bits = as_u32(*operand, "~");
    if (!bits) return std::unexpected(std::move(bits.error()));
    return static_cast<double>(~*bits);
}

ScriptValue<double> read_multiplicative(Reader& r) {
    auto left = read_unary(r);
    if (!left) return left;
    double value = *left;
    for (;;) {
        r.skip_space();
        const char op = r.peek();
        if (op != '*' && op != '/' && op != '%') return value;
        ++r.pos;
        auto right = read_unary(r);
        if (!right) return right;
        if (op == '*') {
            value *= *right;
        } else if (std::fabs(*right) < kWholeTolerance) {
            return fail(op == '/' ? "division by zero in script expression" : "modulo by zero in script expression");
        } else {
            value = op == '/' ? value / *right : std::fmod(value, *right);
        }
    }
}

ScriptValue<double> read_additive(Reader& r) {
    auto left = read_multiplicative(r);
    if (!left) return left;
    double value = *left;
    for (;;) {
        r.skip_space();
        const char op = r.peek();
        if (op != '+' && op != '-') return value;
        ++r.pos;
        auto right = read_multiplicative(r);
        if (!right) return right;
        value = op == '+' ? value + *right : value - *right;
    }
}

ScriptValue<double> read_shift(Reader& r) {
    auto left = read_additive(r);
    if (!left) return left;
    double value = *left;
    for (;;) {
        r.skip_space();
        const bool shl = r.peek() == '<' && r.peek(1) == '<';
        const bool shr = r.peek() == '>' && r.peek(1) == '>';
        if (!shl && !shr) return value;
        r.pos += 2;
        auto right = read_additive(r);
        if (!right) return right;
        const char* symbol = shl ? "<<" : ">>";
        auto count = as_u32(*right, symbol);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count > 31) return fail(fmt::format("{} shift count must be between 0 and 31, got {}", symbol, *count));
        auto bits = as_u32(value, symbol);
        if (!bits) return std::unexpected(std::move(bits.error()));
        value = static_cast<double>(shl ? static_cast<std::uint32_t>(*bits << *count) : (*bits >> *count));
    }
}

ScriptValue<double> read_and(Reader& r) {
    return read_bitwise(r, '&', read_shift, [](std::uint32_t a, std::uint32_t b) { return a & b; });
}
ScriptValue<double> read_xor(Reader& r) {
    return read_bitwise(r, '^', read_and, [](std::uint32_t a, std::uint32_t b) { return a ^ b; });
}
ScriptValue<double> read_or(Reader& r) {
    NestingGuard guard(r.ctx.run.expression_depth);
    if (guard.too_deep()) return fail("expression nested too deeply");
    return read_bitwise(r, '|', read_xor, [](std::uint32_t a, std::uint32_t b) { return a | b; });
}

bool nearly_equal(double a, double b) { return std::fabs(a - b) < kWholeTolerance; }

}  // namespace

std::expected<std::uint32_t, std::string> script_operand_u32(double value, std::string_view symbol) {
    if (std::isfinite(value) && std::fabs(value - std::trunc(value)) < kWholeTolerance && value >= 0.0 &&
        value <= 4294967295.0) {
        return static_cast<std::uint32_t>(std::trunc(value));
    }
    return std::unexpected(
        fmt::format("{} expects an unsigned 32-bit integer operand, got {}", symbol, format_script_number(value)));
}

std::string format_script_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (std::fabs(value - std::trunc(value)) < kWholeTolerance) return fmt::format("{:.0f}", std::round(value));
    return fmt::format("{}", value);
}

ScriptValue<double> evaluate_script_expression(std::string_view text, std::size_t& pos, ScriptExecContext& ctx) {
    Reader reader{text, pos, ctx};
    return read_or(reader);
}

ScriptValue<double> evaluate_script_argument(std::string_view text, ScriptExecContext& ctx) {
    std::size_t pos = 0;
    auto value = evaluate_script_expression(text, pos, ctx);
    if (!value) return value;
    if (skip_script_space(text, pos) != text.size()) return fail(fmt::format("invalid expression '{}'", text));
    return value;
}

std::string_view strip_script_parentheses(std::string_view text) {
    text = trim_script_text(text);
    while (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        bool quoted = false;
        long depth = 0;
        std::size_t match = std::string_view::npos;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                match = i;
                break;
            }
        }
        if (match != text.size() - 1) break;
        text = trim_script_text(text.substr(1, text.size() - 2));
    }
    return text;
}

ScriptValue<bool> evaluate_script_condition(std::string_view text, ScriptExecContext& ctx) {
    if (!take_script_term(ctx.run)) return std::unexpected(script_budget_error(ctx.run));
    NestingGuard guard(ctx.run.expression_depth);
    if (guard.too_deep()) return fail<bool>("expression nested too deeply");
    text = strip_script_parentheses(text);
    if (text == "true") return true;
    if (text == "false") return false;
    for (const std::string_view joiner : {std::string_view("||"), std::string_view("&&")}) {
        if (find_top_level(text, joiner) == std::string_view::npos) continue;
        const bool any = joiner == "||";
        std::string_view rest = text;
        for (;;) {
            const std::size_t at = find_top_level(rest, joiner);
            const std::string_view part = trim_script_text(rest.substr(0, at));
            auto value = evaluate_script_condition(part, ctx);
            if (!value) return value;
            if (*value == any) return any;
            if (at == std::string_view::npos) return !any;
            rest = rest.substr(at + 2);
        }
    }
    for (const std::string_view op : {"==", "!=", ">=", "<=", ">", "<"}) {
        const std::size_t at = find_top_level(text, op);
        if (at == std::string_view::npos) continue;
        const std::string_view left_text = trim_script_text(text.substr(0, at));
        const std::string_view right_text = trim_script_text(text.substr(at + op.size()));
        auto left = evaluate_script_argument(left_text, ctx);
        if (!left) return std::unexpected(std::move(left.error()));
        auto right = evaluate_script_argument(right_text, ctx);
        if (!right) return std::unexpected(std::move(right.error()));
        const double a = *left;
        const double b = *right;
        if (std::isnan(a) || std::isnan(b)) return false;
        if (op == "==") return nearly_equal(a, b);
        if (op == "!=") return !nearly_equal(a, b);
        if (op == ">=") return a >= b;
        if (op == "<=") return a <= b;
        if (op == ">") return a > b;
        return a < b;
    }
    auto value = evaluate_script_argument(text, ctx);
    if (!value) return std::unexpected(std::move(value.error()));
    return *value != 0.0;
}

}  // namespace narvo
