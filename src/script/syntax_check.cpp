/*
 * Checks a script's source without running it and reports the first fault found as text. The
 * source is cut into cleaned lines, which several passes read in a fixed order: function headers
 * go into a table, block structure and statement shapes are checked while function bodies are
 * collected, then names and expressions are checked block by block. After that the call graph is
 * walked for recursion and the interpreter's own readers have the last word. Later passes rely on
 * the table, bodies and brace balance left by earlier ones, so the order cannot be changed freely.
 */
#include "script/syntax_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/printable_text.hpp"
#include "base/quoted_name.hpp"
#include "script/blocks.hpp"
#include "script/builtins.hpp"
#include "script/expression.hpp"
#include "script/interpreter.hpp"
#include "script/payload.hpp"
#include "script/step_costs.hpp"
#include "script/text.hpp"

namespace narvo {

namespace {

using Failure = std::optional<std::string>;

// A row of the function table, filled in three stages: check_functions sets the parameters and
// header line, check_structure appends the body, and check_script_syntax derives returns_value
// from that body.
struct CheckedFunction {
    std::vector<std::string> parameters;
    std::size_t header_line = 0;
    // The cleaned lines after the header, with nested block headers and their closing braces among
    // them; the function's own closing brace is left out.
    std::vector<std::string_view> body;
    bool returns_value = false;
};

using Functions = std::map<std::string, CheckedFunction, std::less<>>;

// Holds views and no copies, so the source must outlive the lines and the function bodies taken
// from them. Braces are counted on `raw`, while statements are recognised on `text`.
struct Line {
    std::size_t number = 0;
    std::string_view raw;
    std::string_view text;  // cleaned
};

std::string at(std::size_t line, std::string_view message) { return printable_text(fmt::format("Line {}: {}", line, message)); }

// Plain ASCII ranges keep the result independent of the locale, and bytes of a multi-byte
// character fail the test instead of counting as letters.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

Failure check_variable_name(std::size_t line, std::string_view name) {
    // The empty test has to come before name.front(), which needs at least one character.
    if (is_reserved_script_name(name)) return at(line, fmt::format("'{}' is reserved and cannot be used as a variable name.", quoted_name(name)));
    if (name.empty()) return at(line, "variable name is empty.");
    if (!is_name_start(name.front())) return at(line, "variable name must start with a letter or '_'.");
    if (!std::all_of(name.begin(), name.end(), is_name_char)) {
        return at(line, "variable name may only contain letters, digits and '_'.");
    }
    return std::nullopt;
}

Failure check_bus_argument(std::size_t line, std::string_view text) {
    auto bus = parse_script_bus_number(trim_script_text(text));
    if (bus) return std::nullopt;
    // Distinguish a number below 1 from text that is no number.
    std::string_view t = trim_script_text(text);
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // At most ten digits are let through, so std::stoll below cannot overflow. A refused "-5" is
    // then reported as a bus below 1, whereas "3000000000" fits ten digits but not 32 bits and is
    // reported as an invalid argument, as is any longer number.
    const bool numeric = !digits.empty() && digits.size() <= 10 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
        const long long value = std::stoll(std::string(t));
        if (value >= -2147483648LL && value <= 2147483647LL) return at(line, fmt::format("Bus must be 1 or greater: {}", value));
    }
    return at(line, fmt::format("Invalid bus argument: {}", quoted_name(t)));
}

// Balanced parentheses outside quotes, no ')' before its '('.
bool balanced(std::string_view text) {
    long depth = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        // Stopping at the first negative depth refuses ")(", whose count would come back to zero
        // at the end.
        if (c == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

// The deepest nesting the evaluator reaches: parentheses and chains of '-' and '~'.
int expression_nesting(std::string_view text) {
    int depth = 1;
    int deepest = 1;
    int unary = 0;
    // Tells a sign from a binary operator: '-' counts towards the nesting only where an operand is
    // due. In "1 - --x" the first '-' follows an operand and is binary, the next two raise `unary`
    // to 2, and the result is 1 + 2 = 3. A '+' sign adds nothing. "((a))" also gives 3, since the
    // bare expression already counts as one level.
    bool operand_expected = true;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted || c == ' ' || c == '\t') continue;
        if (c == '(' ) {
            ++depth;
            operand_expected = true;
            unary = 0;
        } else if (c == ')') {
            --depth;
            operand_expected = false;
            unary = 0;
        } else if (operand_expected && (c == '-' || c == '~')) {
            ++unary;
        } else if (operand_expected && c == '+') {
            continue;
        } else if (c == ',' || c == '*' || c == '/' || c == '%' || c == '+' || c == '-' || c == '&' || c == '|' ||
                   c == '^' || c == '<' || c == '>' || c == '=' || c == '!') {
            operand_expected = true;
            unary = 0;
        } else {
            operand_expected = false;
        }
        deepest = std::max(deepest, depth + unary);
    }
    return deepest;
}

// The state the expression checks share. It keeps a reference to the caller's variable names,
// which must outlive it, and owns the function table that the first passes fill.
struct Checker {
    const std::vector<std::string>& system_variables;
    Functions functions;

    bool declared(std::string_view name) const {
        return std::find(system_variables.begin(), system_variables.end(), name) != system_variables.end();
    }

    // Step 5.4: the calls in a text.
    Failure check_calls(std::size_t line, std::string_view text) const {
        // Scans for names followed by '(' and hands each call to check_call. Variables are passed
        // over without a lookup, and quoted text is skipped.
        bool quoted = false;
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            // A name starts only where no name character or '.' stands before it. In "0x1F" the
            // 'x' follows a digit, so neither it nor the 'F' is taken for a name.
            if (quoted || !is_name_start(c) || (i > 0 && (is_name_char(text[i - 1]) || text[i - 1] == '.'))) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < text.size() && (is_name_char(text[end]) || text[end] == '.')) ++end;
            const std::string_view name = text.substr(i, end - i);
            const std::size_t open = skip_script_space(text, end);
            if (open >= text.size() || text[open] != '(') {
                i = end;
                continue;
            }
            // Finds the ')' that matches this call's '(', counting nested pairs and ignoring
            // parentheses in quotes, so "f(g(1), 2)" is cut at its last character.
            long depth = 1;
            bool inner_quoted = false;
            std::size_t close = open + 1;
            for (; close < text.size(); ++close) {
                if (text[close] == '"') inner_quoted = !inner_quoted;
                if (inner_quoted) continue;
                if (text[close] == '(') ++depth;
                if (text[close] == ')' && --depth == 0) break;
            }
            if (close >= text.size()) return at(line, "invalid function call syntax in expression.");
            const auto args = split_script_arguments(text.substr(open + 1, close - open - 1));
            if (auto failure = check_call(line, name, args)) return failure;
            // Jumps over the arguments too: where they may hold calls, check_call has already gone
            // through them recursively, so they are not scanned again here.
            i = close + 1;
        }
        return std::nullopt;
    }

    Failure check_arguments_calls(std::size_t line, const std::vector<std::string_view>& args) const {
        for (const auto arg : args) {
            if (auto failure = check_calls(line, arg)) return failure;
        }
        return std::nullopt;
    }

    // Checks one call's argument count and, for most built-ins and the user functions, the calls
    // inside its arguments. Built-in names are tried first and the function table last, so a name
    // found in neither is unknown.
    Failure check_call(std::size_t line, std::string_view name, const std::vector<std::string_view>& args) const {
        // The count is tested before the arguments are entered, so a wrong count on the outer call
        // is reported ahead of a fault inside it.
        const auto count = [&](std::size_t wanted, std::string message) -> Failure {
            if (args.size() != wanted) return at(line, message);
            return check_arguments_calls(line, args);
        };
        static constexpr std::array<std::string_view, 6> kOne = {"u8", "u16", "u32", "floor", "ceil", "round"};
        static constexpr std::array<std::string_view, 6> kRange = {"checksum8",    "xor_checksum", "crc8_sae_j1850",
                                                                  "crc8_autosar", "crc8_h2f",     "crc16_ccitt_false"};
        static constexpr std::array<std::string_view, 11> kNone = {
            "frame_id",    "frame_bus",   "frame_dlc",      "frame_timestamp_us", "elapsed_ms",       "frame_is_rx",
            "frame_is_tx", "frame_is_error", "frame_is_fd", "frame_is_brs",       "frame_is_extended"};
        const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
        if (in(kOne)) return count(1, fmt::format("{} expects 1 argument.", name));
        if (name == "abs" || name == "frame_byte") return count(1, fmt::format("{} expects 1 argument.", name));
        if (name == "min" || name == "max") return count(2, fmt::format("{} expects 2 arguments.", name));
        if (name == "clamp") return count(3, "clamp expects 3 arguments.");
        if (name == "crc8" || name == "crc16") return count(7, fmt::format("{} expects 7 arguments.", name));
        if (in(kRange)) return count(2, fmt::format("{} expects start and length.", name));
        if (in(kNone)) {
            if (!args.empty()) return at(line, fmt::format("{} expects no arguments.", name));
            return std::nullopt;
        }
        if (name == "get_sysvar") {
            // The name must be a quoted literal, because it is compared here with the declared
            // variables; a computed name could not be looked up before the run.
            if (args.size() != 1 || !is_quoted_script_text(args[0])) {
                return at(line, "get_sysvar expects a quoted system variable name.");
            }
            const std::string_view variable = strip_script_quotes(trim_script_text(args[0]));
            if (!declared(variable)) {
                return at(line, fmt::format("unknown system variable '{}'. Add it in System Variables first.", quoted_name(variable)));
            }
            return std::nullopt;
        }
        if (name == "get_signal") {
            // Only the number of arguments is checked for get_signal; their text is not looked
            // into.
            if (args.size() != 1 && args.size() != 2) return at(line, "get_signal expects 1 or 2 arguments.");
            return std::nullopt;
        }
        const auto found = functions.find(name);
        if (found == functions.end()) return at(line, fmt::format("unknown function '{}'.", quoted_name(name)));
        if (found->second.parameters.size() != args.size()) {
            return at(line, fmt::format("function '{}' expects {} arguments, got {}.", quoted_name(name), found->second.parameters.size(),
                                        args.size()));
        }
        // In an expression the call has to produce a number. The same function may still be called
        // as a statement of its own, where check_structure and check_scopes do not ask for a
        // value. The flag must be set before any expression is checked.
        if (!found->second.returns_value) return at(line, fmt::format("function '{}' does not return a value.", quoted_name(name)));
        return check_arguments_calls(line, args);
    }

    // Step 5.
    Failure check_expression(std::size_t line, std::string_view text) const {
        text = trim_script_text(text);
        if (text.empty()) return at(line, "expression is empty.");
        if (!balanced(text)) return at(line, "unbalanced expression parentheses.");
        // Besides matching the evaluator's limit, this bounds the recursion between check_calls
        // and check_call, which goes one level deeper for each nested pair of parentheses. The
        // count starts at 1, so 63 nested pairs pass and 64 are refused. It runs after the balance
        // test, so the depth never falls below its start.
        if (expression_nesting(text) > kMaxScriptNesting) return at(line, "expression nested too deeply.");
        // Looks for a '/' followed by a literal zero, with an optional sign between them: "x /
        // -0.0" is refused here. A divisor that is a name, a call or a parenthesised expression is
        // not a literal and is left alone.
        bool quoted = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '"') quoted = !quoted;
            if (quoted || text[i] != '/') continue;
            std::size_t j = skip_script_space(text, i + 1);
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) j = skip_script_space(text, j + 1);
            if (j >= text.size() || !((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) continue;
            std::size_t end = j;
            while (end < text.size() && (is_name_char(text[end]) || text[end] == '.')) ++end;
            const std::string literal(text.substr(j, end - j));
            // Starts at 1.0, which stands for "not zero": literals that cannot be read as a
            // number, such as a bare "0x", "0b" or ".", keep or get this value and raise no
            // division fault.
            double value = 1.0;
            if (literal.starts_with("0x") || literal.starts_with("0X")) {
                value = std::strtod(("0x" + literal.substr(2)).c_str(), nullptr);
                if (literal.size() == 2) value = 1.0;
            } else if (literal.starts_with("0b") || literal.starts_with("0B")) {
                // Binary digits need no conversion, because the value is zero exactly when no '1'
                // occurs: "0b00" gives 0 and "0b01" gives 1.
                value = literal.find('1') == std::string::npos && literal.size() > 2 ? 0.0 : 1.0;
            } else {
                // Digit separators are dropped first, since strtod would stop at the '_' and read
                // "0_5" as 0.
                std::string digits;
                for (const char c : literal) {
                    if (c != '_') digits += c;
                }
                char* parsed_end = nullptr;
                value = std::strtod(digits.c_str(), &parsed_end);
                if (parsed_end == digits.c_str()) value = 1.0;
            }
            // Compares with a tolerance rather than with zero, so a literal closer to zero than
            // kWholeTolerance is refused as well.
            if (std::fabs(value) < kWholeTolerance) return at(line, "division by zero.");
        }
        return check_calls(line, text);
    }

    Failure check_condition(std::size_t line, std::string_view text) const { return check_expression(line, text); }
};

// Blank lines are kept in the list so that the numbers match the source; the passes skip them one
// by one.
std::vector<Line> clean_lines(std::string_view source) {
    std::vector<Line> lines;
    std::size_t number = 0;
    for (const std::string_view raw : split_script_lines(source)) {
        ++number;
        lines.push_back(Line{number, raw, normalize_script_line(raw)});
    }
    return lines;
}

// A '{' inside quotes, as in log("{"), does not open a block.
bool has_code_brace(std::string_view cleaned) {
    bool quoted = false;
    for (const char c : cleaned) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '{') return true;
    }
    return false;
}

// An assignment line as the runtime reads it.
bool assignment_target(std::string_view s, std::string_view& target, std::string_view& value) {
    if (s.starts_with("let ")) return false;
    // Longer operators come before "=", which each of them contains. For "x += 1" the "+=" is
    // found first and gives target "x" and value "1"; a search for "=" would have cut the target
    // as "x +". The first operator found decides: if its sides do not fit, the line is no
    // assignment and the rest are not tried.
    for (const std::string_view op : {"<<=", ">>=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "="}) {
        const std::size_t pos = s.find(op);
        if (pos == std::string_view::npos) continue;
        target = trim_script_text(s.substr(0, pos));
        value = trim_script_text(s.substr(pos + op.size()));
        if (target.empty() || value.empty() || (target.front() >= '0' && target.front() <= '9') ||
            !std::all_of(target.begin(), target.end(), is_name_char)) {
            return false;
        }
        // "x == 1" splits at its first '=' into "x" and "= 1", which looks like an assignment, so
        // a comparison operator anywhere in the line rules it out.
        if (op == "=") {
            for (const std::string_view comparison : {"==", "!=", ">=", "<="}) {
                if (s.find(comparison) != std::string_view::npos) return false;
            }
        }
        return true;
    }
    return false;
}

// The accepted argument counts of a built-in statement, both ends included; SIZE_MAX means no
// upper limit. read_form_arguments enforces them, so the code after it may index arguments up to
// min_args unchecked.
struct StatementForm {
    std::string_view name;
    std::size_t min_args;
    std::size_t max_args;
};
constexpr std::array<StatementForm, 7> kStatementForms = {{
    {"log", 1, SIZE_MAX},
    {"mark_event", 1, 1},
    {"assert", 1, 2},
    {"send_message", 1, 3},
    {"set_signal", 3, 4},
    {"set_sysvar", 2, 2},
    {"abort", 1, 1},
}};

const StatementForm* statement_form(std::string_view s) {
    for (const auto& form : kStatementForms) {
        // The '(' must follow the word directly. That keeps a user function such as "logger(1)"
        // from being taken for "log", and leaves "log (1)" unmatched.
        if (s.starts_with(form.name) && s.size() > form.name.size() && s[form.name.size()] == '(') return &form;
    }
    return nullptr;
}

// A statement form's line is its word, '(' and its arguments up to a closing
// ')', their count within the form's range; the arguments into `args`.
Failure read_form_arguments(std::size_t line, std::string_view s, const StatementForm& form,
                            std::vector<std::string_view>& args) {
    if (!s.ends_with(")")) return at(line, fmt::format("invalid {}() syntax.", form.name));
    // Drops the word, the '(' and the final ')'. For "assert(a, b)" that is 12 - 6 - 2 = 4
    // characters from position 7, "a, b". The caller has matched the '(' and the line ends with
    // ')', so the length cannot wrap below zero.
    args = split_script_arguments(s.substr(form.name.size() + 1, s.size() - form.name.size() - 2));
    if (args.size() < form.min_args || args.size() > form.max_args) {
        return at(line, fmt::format("invalid {}() argument count.", form.name));
    }
    return std::nullopt;
}

// Registers every function header before any body is checked, which lets a call stand above the
// function it names. Bodies are skipped by brace depth, so their text is not taken for headers.
Failure check_functions(const std::vector<Line>& lines, Functions& functions) {
    long depth = 0;
    bool skipping = false;
    for (const Line& line : lines) {
        if (skipping) {
            // Clamped at zero so that surplus closing braces cannot carry a negative depth into
            // the next block; check_structure reports them.
            depth = std::max(0L, depth + script_brace_count(line.raw));
            if (depth == 0) skipping = false;
            continue;
        }
        if (line.text.empty()) continue;
        if (auto header = parse_script_fn_header(line.text)) {
            const std::string& name = header->name;
            if (is_reserved_script_name(name)) return at(line.number, fmt::format("function '{}' conflicts with a built-in function.", quoted_name(name)));
            if (!is_name_start(name.front())) return at(line.number, "function name must start with a letter or '_'.");
            if (!std::all_of(name.begin(), name.end(), is_name_char)) {
                return at(line.number, "function name may only contain letters, digits and '_'.");
            }
            std::set<std::string> seen;
            for (const auto& parameter : header->parameters) {
                if (auto failure = check_variable_name(line.number, parameter)) return failure;
                if (!seen.insert(parameter).second) return at(line.number, fmt::format("duplicate function parameter '{}'.", quoted_name(parameter)));
            }
            // Refused before the insertion, because emplace would silently keep the first function
            // and drop the second.
            if (functions.contains(name)) return at(line.number, fmt::format("duplicate function '{}'.", quoted_name(name)));
            functions.emplace(name, CheckedFunction{header->parameters, line.number, {}, false});
        }
        if (has_code_brace(line.text)) {
            // A block opened and closed on its header line has a net count of zero, so nothing is
            // skipped after it.
            depth = std::max(0L, script_brace_count(line.raw));
            skipping = depth > 0;
        }
    }
    return std::nullopt;
}

// Walks the lines with a brace depth. Outside a block each non-blank line must be a header with
// '{'; inside, each must have the shape of a known statement. What the statements' expressions and
// names mean is left to check_scopes, which needs the bodies gathered here.
Failure check_structure(const std::vector<Line>& lines, Checker& checker) {
    long depth = 0;
    bool open = false;
    CheckedFunction* function = nullptr;
    bool seen_event = false;
    for (const Line& line : lines) {
        const std::string_view s = line.text;
        if (s.empty()) continue;
        const std::size_t n = line.number;
        if (!open) {
            if (!has_code_brace(s)) return at(n, "event or function block must end with '{'.");
            function = nullptr;
            if (parse_script_event_header(s)) {
                seen_event = true;
            } else if (auto header = parse_script_fn_header(s)) {
                // The pointer stays valid for the whole block, because a std::map does not move
                // its elements. It is null within event blocks, whose lines are not collected.
                function = &checker.functions[header->name];
            } else {
                return at(n, "unknown event or function header.");
            }
            open = true;
            depth = script_brace_count(line.raw);
            if (depth <= 0) open = false;
            continue;
        }
        if (function && (parse_script_event_header(s) || parse_script_fn_header(s))) {
            return at(n, "nested event or function blocks are not supported.");
        }
        if (!is_script_else_line(s) && !is_brace_only_line(s)) {
            if (s.starts_with("if ")) {
                if (!s.ends_with("{")) return at(n, "if block must end with '{'.");
                // The 3 is the length of "if ". Only the parentheses are tested at this point; the
                // condition itself is checked in check_scopes.
                if (!balanced(script_text_after(strip_trailing_braces(s), 3))) return at(n, "unbalanced condition parentheses.");
            } else if (s.starts_with("for ")) {
                if (!s.ends_with("{")) return at(n, "for block must end with '{'.");
            } else if (s == "return" || s.starts_with("return ") || s == "stop") {
            } else if (s.starts_with("let ")) {
                const std::size_t eq = s.find('=');
                if (eq == std::string_view::npos) return at(n, "invalid let assignment.");
                if (trim_script_text(s.substr(eq + 1)).empty()) return at(n, "let assignment is missing a value.");
            } else if (std::string_view target, value; assignment_target(s, target, value)) {
            } else if (const StatementForm* form = statement_form(s)) {
                std::vector<std::string_view> args;
                if (auto failure = read_form_arguments(n, s, *form, args)) return failure;
                if (form->name == "assert" && !balanced(args[0])) return at(n, "invalid assert condition.");
            } else {
                std::string_view name;
                std::string_view arguments;
                // What is left must be a call of a user function. Reserved names and names with a
                // dot or a blank are refused as unsupported statements, before the lookup could
                // call them unknown functions.
                if (!split_script_call(s, name, arguments) || name.empty() || is_reserved_script_name(name) ||
                    name.find('.') != std::string_view::npos ||
                    std::any_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; })) {
                    return at(n, fmt::format("unsupported statement '{}'.", quoted_name(s)));
                }
                const auto found = checker.functions.find(name);
                if (found == checker.functions.end()) return at(n, fmt::format("unknown function '{}'.", quoted_name(name)));
                const auto args = split_script_arguments(arguments);
                if (args.size() != found->second.parameters.size()) {
                    return at(n, fmt::format("function '{}' expects {} arguments, got {}.", quoted_name(name),
                                             found->second.parameters.size(), args.size()));
                }
            }
        }
        // Braces are counted after the statement, so a line that opens a block is checked at the
        // outer depth. The event or function block is level 1 itself, so the limit of 64 leaves
        // room for 63 blocks inside it.
        depth += script_brace_count(line.raw);
        if (depth < 0) return at(n, "unexpected '}'.");
        if (depth > kMaxScriptNesting) return at(n, "blocks nested too deeply.");
        if (depth == 0) {
            open = false;
            // Code before the closing brace belongs to the body.
            if (function) {
                // A last line such as "return x }" still holds a statement. Its code, "return x",
                // joins the body; without it returns_value would stay false and calls of the
                // function in expressions would be refused.
                long probe = 1;
                const std::size_t closing = find_closing_brace(line.raw, probe);
                if (closing != std::string_view::npos) {
                    const std::string_view before = trim_script_text(line.raw.substr(0, closing));
                    if (!before.empty() && !is_brace_only_line(before)) function->body.push_back(normalize_script_line(before));
                }
            }
        } else if (function) {
            function->body.push_back(s);
        }
    }
    // These two faults belong to the script as a whole and carry no line number. A script of
    // functions alone is refused too.
    if (!seen_event) return std::string("No script event block found.");
    if (open) return std::string("Missing closing '}'.");
    return std::nullopt;
}

// Checks names and expressions in source order. Each event or function block has one flat scope:
// `if` and `for` blocks open none of their own, so a `let` inside them stays known until the outer
// block ends and the same name cannot be defined twice in it.
Failure check_scopes(const std::vector<Line>& lines, const Checker& checker) {
    long depth = 0;
    bool open = false;
    std::set<std::string, std::less<>> scope;
    const CheckedFunction* function = nullptr;
    std::string function_name;
    for (const Line& line : lines) {
        std::string_view s = line.text;
        if (s.empty()) continue;
        const std::size_t n = line.number;
        if (!open) {
            scope.clear();
            function = nullptr;
            if (auto header = parse_script_fn_header(s)) {
                function_name = header->name;
                function = &checker.functions.at(header->name);
                // Parameters count as defined locals: they may be assigned to, and a `let` of the
                // same name is refused.
                scope.insert(header->parameters.begin(), header->parameters.end());
            }
            open = true;
            depth = script_brace_count(line.raw);
            if (depth <= 0) open = false;
            continue;
        }
        // Code before a closing brace is a statement too.
        std::string_view closing_code;
        {
            // The search starts from the depth before this line, since `depth` is updated only at
            // the end of the loop. Code found in front of the brace replaces the line's text
            // below, so the brace does not end up in an expression.
            long probe = depth;
            const std::size_t closing = find_closing_brace(line.raw, probe);
            if (closing != std::string_view::npos) {
                closing_code = normalize_script_line(trim_script_text(line.raw.substr(0, closing)));
                if (is_brace_only_line(closing_code) || is_script_else_line(closing_code)) closing_code = {};
            }
        }
        std::string_view else_rest;
        if (is_script_else_line(s, &else_rest)) {
            const std::string_view nested = strip_trailing_braces(else_rest);
            // "else if a > 1 {" is reduced to "if a > 1" and takes the ordinary `if` branch. A
            // plain else leaves nothing to check, and its braces are still counted at the end.
            s = nested.starts_with("if ") ? nested : std::string_view{};
        } else if (is_brace_only_line(s)) {
            s = {};
        } else if (!closing_code.empty()) {
            s = closing_code;
        }
        if (!s.empty()) {
            std::string_view target;
            std::string_view value;
            Failure failure;
            if (s.starts_with("if ")) {
                failure = checker.check_condition(n, strip_script_parentheses(script_text_after(strip_trailing_braces(s), 3)));
            } else if (s.starts_with("for ")) {
                const std::string_view rest = script_text_after(strip_trailing_braces(s), 4);
                const std::size_t in = rest.find(" in ");
                if (in != std::string_view::npos) {
                    // For "i in 0..n" the " in " is at position 1, so the range starts at 5 and
                    // splits at ".." into "0" and "n", each checked as an expression. The loop
                    // variable's name is checked but not added to the scope, so an assignment to
                    // it is reported as an unknown local.
                    const std::string_view range = rest.substr(in + 4);
                    const std::size_t dots = range.find("..");
                    failure = check_variable_name(n, trim_script_text(rest.substr(0, in)));
                    if (!failure && dots != std::string_view::npos) {
                        failure = checker.check_expression(n, range.substr(0, dots));
                        if (!failure) failure = checker.check_expression(n, range.substr(dots + 2));
                    }
                }
            } else if (s == "return") {
                // A function must be consistent: once one line returns a value, a bare return
                // would leave the calling expression without one. In event blocks and in functions
                // without a value it is allowed.
                if (function && function->returns_value) {
                    failure = at(n, fmt::format("function '{}' returns a value elsewhere, so bare return is not allowed.",
                                                quoted_name(function_name)));
                }
            } else if (s.starts_with("return ")) {
                if (!function) failure = at(n, "event blocks cannot return a value.");
                else failure = checker.check_expression(n, s.substr(7));
            } else if (s.starts_with("let ")) {
                const std::size_t eq = s.find('=');
                const std::string_view name = trim_script_text(s.substr(4, eq - 4));
                failure = check_variable_name(n, name);
                if (!failure && scope.contains(name)) failure = at(n, fmt::format("variable '{}' is already defined in this scope.", quoted_name(name)));
                if (!failure) failure = checker.check_expression(n, s.substr(eq + 1));
                if (!failure) scope.insert(std::string(name));
            } else if (assignment_target(s, target, value)) {
                // Compound and plain assignments alike need a name already in the scope, from a
                // parameter or from a `let` on an earlier line of the block.
                if (!scope.contains(target)) {
                    failure = at(n, fmt::format("unknown local variable '{}'. Define it with let first.", quoted_name(target)));
                } else {
                    failure = checker.check_expression(n, value);
                }
            } else if (const StatementForm* form = statement_form(s)) {
                std::vector<std::string_view> args;
                const std::string_view name = form->name;
                // Code before a closing brace reaches this pass unread by the first.
                if ((failure = read_form_arguments(n, s, *form, args))) {
                } else if (name == "assert") {
                    failure = checker.check_condition(n, args[0]);
                } else if (name == "log") {
                    // A quoted first argument is text and not an expression; anything else must
                    // pass as one. Further arguments are not examined here.
                    if (!is_quoted_script_text(args[0])) failure = checker.check_expression(n, args[0]);
                } else if (name == "send_message" && args.size() >= 2) {
                    // Only the three-argument form starts with a bus. The data array is last in
                    // both forms, hence args.back(), and each of its elements is an expression of
                    // its own.
                    if (args.size() == 3) failure = check_bus_argument(n, args[0]);
                    if (!failure) {
                        auto elements = split_script_data_array(args.back());
                        if (!elements) {
                            failure = at(n, fmt::format("Data must be an array like [0x01, 0x02]: {}", quoted_name(args.back())));
                        } else {
                            for (const auto element : *elements) {
                                if ((failure = checker.check_expression(n, element))) break;
                            }
                        }
                    }
                } else if (name == "set_signal") {
                    // The bus is present only with four arguments; the value is last either way.
                    if (args.size() == 4) failure = check_bus_argument(n, args[0]);
                    if (!failure) failure = checker.check_expression(n, args.back());
                } else if (name == "set_sysvar") {
                    // As with get_sysvar, only a quoted literal can be compared with the declared
                    // names before the run.
                    if (args.size() != 2 || !is_quoted_script_text(args[0])) {
                        failure = at(n, "set_sysvar expects a quoted system variable name and numeric value.");
                    } else if (const auto variable = strip_script_quotes(trim_script_text(args[0])); !checker.declared(variable)) {
                        failure = at(n, fmt::format("unknown system variable '{}'. Add it in System Variables first.", quoted_name(variable)));
                    } else {
                        failure = checker.check_expression(n, args[1]);
                    }
                }
            } else {
                std::string_view name;
                std::string_view arguments;
                // The lookup and count are repeated from check_structure because code in front of
                // a closing brace may arrive here for the first time. The arguments are then
                // checked as full expressions.
                if (split_script_call(s, name, arguments)) {
                    const auto args = split_script_arguments(arguments);
                    const auto found = checker.functions.find(name);
                    if (found == checker.functions.end()) {
                        failure = at(n, fmt::format("unknown function '{}'.", quoted_name(name)));
                    } else if (found->second.parameters.size() != args.size()) {
                        failure = at(n, fmt::format("function '{}' expects {} arguments, got {}.", quoted_name(name),
                                                    found->second.parameters.size(), args.size()));
                    } else {
                        for (const auto arg : args) {
                            if ((failure = checker.check_expression(n, arg))) break;
                        }
                    }
                }
            }
            if (failure) return failure;
        }
        depth += script_brace_count(line.raw);
        // The block has ended, so its locals are forgotten and the next line is read as a header.
        if (depth < 1) {
            open = false;
            scope.clear();
        }
    }
    return std::nullopt;
}

// The user functions called in a text (names in the table only).
void called_functions(std::string_view text, const Functions& functions, std::vector<std::string>& out) {
    // Appends names in the order they occur, repeats included. Unlike check_calls it moves on only
    // past the name, so the scan enters the arguments: "f(g(1))" yields both f and g.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (quoted || !is_name_start(text[i]) || (i > 0 && (is_name_char(text[i - 1]) || text[i - 1] == '.'))) continue;
        std::size_t end = i;
        while (end < text.size() && (is_name_char(text[end]) || text[end] == '.')) ++end;
        const std::string_view name = text.substr(i, end - i);
        const std::size_t open = skip_script_space(text, end);
        if (open < text.size() && text[open] == '(' && functions.contains(name)) out.emplace_back(name);
        // Steps to the name's last character; the loop's ++i then lands just after it.
        i = end - 1;
    }
}

std::vector<std::string> calls_in_body(const CheckedFunction& function, const Functions& functions) {
    std::vector<std::string> calls;
    for (const std::string_view s : function.body) {
        std::string_view name;
        std::string_view arguments;
        std::vector<std::string_view> args;
        if (s.starts_with("if ")) {
            called_functions(script_text_after(strip_trailing_braces(s), 3), functions, calls);
        } else if (s.starts_with("let ") && s.find('=') != std::string_view::npos) {
            called_functions(s.substr(s.find('=') + 1), functions, calls);
        } else if (s.starts_with("return ")) {
            called_functions(s.substr(7), functions, calls);
        } else if (s.starts_with("assert(") && s.ends_with(")")) {
            // "assert(" has 7 characters and the final ')' makes 8. Only the first argument is the
            // condition; a second one is not searched for calls.
            args = split_script_arguments(s.substr(7, s.size() - 8));
            if (!args.empty()) called_functions(args[0], functions, calls);
        } else if (split_script_call(s, name, arguments) && functions.contains(name)) {
            // Only names in the table are added, here as in called_functions, which is what lets
            // RecursionWalk::enter look them up with at().
            calls.emplace_back(name);
        }
    }
    return calls;
}

// A depth-first walk of the call graph on a stack of its own, with a colour
// per function: a function whose walk ended is known free of cycles and is
// never walked again, so each body is read once and the walk is linear in
// functions plus calls. The chain of functions being walked is the stack; a
// call back into it is a cycle, and a chain longer than the runtime's nesting
// limit is refused.
class RecursionWalk {
public:
    RecursionWalk(const Functions& functions, std::string_view script_name, std::size_t& visits)
        : functions_(functions), script_name_(script_name), visits_(visits) {
        // The entries point at the map's elements and the keys of places_ view its names, so the
        // map must not change while the walk exists.
        for (auto it = functions.begin(); it != functions.end(); ++it) {
            places_.emplace(it->first, entries_.size());
            entries_.push_back(Entry{&*it, Colour::Unvisited, 0});
        }
    }

    Failure walk_all() {
        // Each function is tried as a root, so a cycle is found even among functions that nothing
        // else calls.
        for (std::size_t root = 0; root < entries_.size(); ++root) {
            if (auto failure = walk(root)) return failure;
        }
        return std::nullopt;
    }

private:
    enum class Colour : std::uint8_t { Unvisited, OnChain, Cleared };
    struct Entry {
        const Functions::value_type* function;
        Colour colour = Colour::Unvisited;
        // Index of this function's frame in chain_, meaningful only while the colour is OnChain.
        std::size_t chain_place = 0;
    };
    // One level of the walk: the function, the places of its callees and the next one to take, so
    // the walk resumes where it left off when a callee's frame is popped.
    struct Frame {
        std::size_t entry;
        std::vector<std::size_t> callees;
        std::size_t next = 0;
    };

    const Functions& functions_;
    std::string_view script_name_;
    std::size_t& visits_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, std::size_t> places_;
    std::vector<Frame> chain_;

    void enter(std::size_t entry) {
        ++visits_;
        Entry& e = entries_[entry];
        e.colour = Colour::OnChain;
        // Taken before the push, so it equals the index the new frame will get.
        e.chain_place = chain_.size();
        Frame frame{entry, {}, 0};
        for (const std::string& callee : calls_in_body(e.function->second, functions_)) {
            frame.callees.push_back(places_.at(callee));
        }
        chain_.push_back(std::move(frame));
    }

    Failure cycle(std::size_t entry) const {
        std::string text;
        // Prints the chain from the repeated function onwards. With m, a, b on the chain and b
        // calling a, a's place is 1 and the text is "a -> b -> a"; m is not part of the cycle. The
        // fault points at the header of a.
        for (std::size_t i = entries_[entry].chain_place; i < chain_.size(); ++i) {
            text += quoted_name(entries_[chain_[i].entry].function->first) + " -> ";
        }
        text += quoted_name(entries_[entry].function->first);
        return at(entries_[entry].function->second.header_line,
                  fmt::format("recursive function call is not supported: {}.", text));
    }

    Failure too_deep() const {
        // Names the function at the bottom of the chain, where the walk started, not the one that
        // went over the limit.
        const auto& first = *entries_[chain_.front().entry].function;
        return at(first.second.header_line,
                  fmt::format("script '{}' calls functions more than {} deep, starting at function '{}'.", quoted_name(script_name_),
                              kMaxScriptNesting, quoted_name(first.first)));
    }

    Failure walk(std::size_t root) {
        if (entries_[root].colour != Colour::Unvisited) return std::nullopt;
        enter(root);
        while (!chain_.empty()) {
            // Fetched anew in each round, because enter() pushes onto chain_ and may move its
            // frames. For the same reason `next` is advanced before the callee is entered, and
            // `top` is not used afterwards.
            Frame& top = chain_.back();
            if (top.next == top.callees.size()) {
                entries_[top.entry].colour = Colour::Cleared;
                chain_.pop_back();
                continue;
            }
            const std::size_t callee = top.callees[top.next++];
            switch (entries_[callee].colour) {
            case Colour::Cleared: continue;
            case Colour::OnChain: return cycle(callee);
            case Colour::Unvisited:
                // Tested before entering: a chain of 64 functions passes, and the call that would
                // add a 65th is refused.
                if (chain_.size() >= static_cast<std::size_t>(kMaxScriptNesting)) return too_deep();
                enter(callee);
                break;
            }
        }
        return std::nullopt;
    }
};

// What the first run of each block and function would refuse on reading its
// lines alone, found by the interpreter's own readers, so the check and the
// run never disagree; a fault names the statement's source line.
Failure check_reading(std::string_view source) {
    const auto fault_at = [](std::span<const std::string> lines, std::size_t first_line) -> Failure {
        const auto fault = find_script_reading_fault(lines);
        if (!fault) return std::nullopt;
        return at(first_line + fault->line, fault->message + ".");
    };
    // Event blocks are read before functions, so with a fault in each the event's is reported,
    // even if the function stands higher in the source.
    for (const ScriptEventBlock& block : collect_script_event_blocks(source)) {
        if (auto failure = fault_at(block.lines, block.first_line)) return failure;
    }
    for (const auto& [name, function] : collect_script_functions(source)) {
        if (auto failure = fault_at(function.lines, function.first_line)) return failure;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_script_syntax(std::string_view source, const std::vector<std::string>& system_variables,
                                               ScriptCheckWork* work, std::string_view script_name) {
    const std::vector<Line> lines = clean_lines(source);
    Checker checker{system_variables, {}};
    if (auto failure = check_functions(lines, checker.functions)) return failure;
    if (auto failure = check_structure(lines, checker)) return failure;
    // Has to run between the two passes: check_structure has just completed the bodies, and
    // check_scopes reads the flag when it meets a call or a bare return. A line counts only if it
    // starts with "return " and its blank, so a bare "return" does not set it.
    for (auto& [name, function] : checker.functions) {
        function.returns_value = std::any_of(function.body.begin(), function.body.end(), [](std::string_view s) {
            return s.size() > 6 && s.starts_with("return ");
        });
    }
    if (auto failure = check_scopes(lines, checker)) return failure;
    std::size_t visits = 0;
    auto failure = RecursionWalk(checker.functions, script_name, visits).walk_all();
    // Written before the failure is returned, so the caller gets the count for a recursive script
    // too. A fault in an earlier pass returns sooner and leaves `work` untouched; a null `work` is
    // allowed.
    if (work) work->function_visits = visits;
    if (failure) return failure;
    return check_reading(source);
}

}  // namespace narvo
