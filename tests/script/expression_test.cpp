/*
 * Checks what script expressions and conditions evaluate to, the exact error texts, and how many
 * steps an evaluation is charged. The early tests feed tables of text through the evaluate and
 * condition helpers, with locals or a frame context where the text needs them. The built-in tests
 * add frame access, checksums and number conversions on known payloads. The last two build a
 * ScriptRun themselves and reuse it, because they compare a first evaluation with later ones of
 * the same text. Their step counts hold only if no earlier test has read that text.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "script/builtins.hpp"
#include "script/step_costs.hpp"
#include "script/text.hpp"
#include "script_test_support.hpp"

namespace narvo {
namespace {

using test::condition;
using test::evaluate;

TEST(ScriptExpressions, Values) {
    // The rows fix the precedence: in 1 | 2 ^ 3 & 1 the & gives 1, then ^ gives 3, then | gives 3,
    // and + binds tighter than <<. Bit operations work on 32 unsigned bits, so 0xFFFFFFFF << 4
    // loses its top four bits. The remainder takes the sign of the left operand.
    const std::vector<std::pair<const char*, double>> cases = {
        {"1 + 2 * 3", 7},         {"(1 + 2) * 3", 9},       {"2 - 3 - 4", -5},          {"-2 * 3", -6},
        {"- - 3", 3},             {"+ + 3", 3},             {"1 | 2 ^ 3 & 1", 3},       {"1 + 2 << 1", 6},
        {"1 << 2 + 1", 8},        {"1 << 31", 2147483648.0}, {"0xFFFFFFFF << 4", 4294967280.0},
        {"~0", 4294967295.0},     {"7 / 2", 3.5},           {"-7 % 3", -1},             {"7.5 % 2", 1.5},
        {"0x1F", 31},             {"0X1_F", 31},            {"0b1010", 10},             {"1_000", 1000},
        {".5", 0.5},              {"5.", 5},                {"abs (-2)", 2},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        const auto result = evaluate(text);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_DOUBLE_EQ(*result, value);
    }
}

TEST(ScriptExpressions, Failures) {
    // A divisor as small as 1e-20 already counts as zero. In 0b102 the literal ends after 0b10,
    // and the leftover 2 makes the whole text invalid. The word true has a meaning in conditions
    // only, so here it is looked up as a variable.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"1 << 32", "<< shift count must be between 0 and 31, got 32"},
        {"~-1", "~ expects an unsigned 32-bit integer operand, got -1"},
        {"1.5 & 1", "& expects an unsigned 32-bit integer operand, got 1.5"},
        {"4294967296 | 0", "| expects an unsigned 32-bit integer operand, got 4294967296"},
        {"1 / 0", "division by zero in script expression"},
        {"1 / 0.00000000000000000001", "division by zero in script expression"},
        {"5 % 0", "modulo by zero in script expression"},
        {"0x", "invalid hexadecimal number literal"},
        {"0x1_0000_0000", "invalid hexadecimal number literal"},
        {"0b", "invalid binary number literal"},
        {"1.2.3", "invalid number literal"},
        {"0b102", "invalid expression '0b102'"},
        {"\"abc\" + 1", "string values cannot be used in numeric expressions"},
        {"(1 + 2", "missing ')' in script expression"},
        {"", "expected numeric expression"},
        {"true", "unknown variable 'true'"},
        {"!x", "expected numeric expression"},
        {"abs(1", "missing ')' after function 'abs'"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto result = evaluate(text);
        // A success has no error to read, so the test has to stop here before the text is
        // compared.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, message);
    }
}

TEST(ScriptExpressions, NestingIsBounded) {
    const std::string parens = std::string(64, '(') + "1" + std::string(64, ')');
    EXPECT_FALSE(evaluate(parens));  // 64 parentheses inside the top level are 65 levels
    const std::string fine = std::string(60, '(') + "1" + std::string(60, ')');
    // A failure would turn into 0 through value_or and so miss the expected 1.
    EXPECT_EQ(evaluate(fine).value_or(0), 1);
    // The parentheses are never closed, yet the depth error is the one reported: the limit has to
    // stop the descent long before the end of the text, or input of this size could exhaust the
    // stack.
    EXPECT_EQ(evaluate(std::string(200000, '(') + "1").error().text, "expression nested too deeply");
    std::string minus;
    // Chained signs count towards the same limit, since each one nests the operand that follows
    // it.
    for (int i = 0; i < 100000; ++i) minus += "- ";
    EXPECT_EQ(evaluate(minus + "1").error().text, "expression nested too deeply");
}

TEST(ScriptExpressions, Conditions) {
    // x is 0.3 while 0.1 + 0.2 gives a slightly larger double, so the equality row passes only
    // with a tolerance. With v as NaN, both == and != are false, although v alone counts as true.
    const ScriptLocals abc = {{"a", 2}, {"b", 0}, {"c", 5}, {"x", 0.3}, {"v", std::nan("")}};
    const std::vector<std::pair<const char*, bool>> cases = {
        {"true", true},          {"(false)", false},       {"a > 1 && b > 1 || c > 1", true},
        {"x == 0.1 + 0.2", true}, {"v == v", false},        {"v != v", false},
        {"v", true},             {"(a << 4) > 2", true},  {"a << 4 == 32", true},
        {"(a) + (c) == 7", true},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        const auto result = condition(text, abc);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(*result, value);
    }
    // Comparisons cannot be chained; without a refusal, a < b < c might quietly compare a truth
    // value with c.
    EXPECT_FALSE(condition("a < b < c", abc));
    EXPECT_EQ(condition("a >> 4 > 2", abc).error().text, "expected numeric expression");
    // These two are neighbouring doubles, 16384 apart. The tolerance of == must not grow with the
    // operands so far that it treats them as equal.
    EXPECT_FALSE(*condition("100000000000000000000 == 100000000000000016384"));
    // The right side of || is not evaluated once the left holds.
    EXPECT_TRUE(*condition("a > 0 || f()", abc, "fn f() {\n  return 1 / 0;\n}\n"));
}

TEST(ScriptExpressions, NumberText) {
    // Whole numbers print without a decimal point or exponent, even at 1e21. Fractions use as many
    // digits as they need, up to the sixteen of one third, and negative zero keeps its sign.
    EXPECT_EQ(format_script_number(3.0), "3");
    EXPECT_EQ(format_script_number(1e21), "1000000000000000000000");
    EXPECT_EQ(format_script_number(-0.0), "-0");
    EXPECT_EQ(format_script_number(2.5), "2.5");
    EXPECT_EQ(format_script_number(0.1), "0.1");
    EXPECT_EQ(format_script_number(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(format_script_number(std::nan("")), "NaN");
    EXPECT_EQ(format_script_number(-INFINITY), "-inf");
}

TEST(ScriptBuiltins, FrameAccessorsAndMath) {
    const auto context = test::frame_context({1, 2, 3, 4, 5, 6, 7, 8});
    // The payload is 1 to 8, so the full sum is 36 and the xor of the first two bytes is 3. An
    // empty range is accepted even at the very end of the frame. The conversions wrap: u16(70000)
    // is 70000 - 65536 = 4464, and u8(-1) is 255. Halves round away from zero.
    const std::vector<std::pair<const char*, double>> values = {
        {"frame_byte(7)", 8},      {"frame_dlc()", 8},       {"frame_id()", 0x100}, {"frame_is_rx()", 1},
        {"frame_is_tx()", 0},      {"checksum8(0, 8)", 36},  {"checksum8(8, 0)", 0}, {"xor_checksum(0, 2)", 3},
        {"u8(255 + 1)", 0},        {"u8(-1)", 255},          {"u16(70000)", 4464},  {"round(2.5)", 3},
        {"round(-2.5)", -3},       {"floor(-0.5)", -1},      {"ceil(0.2)", 1},      {"clamp(5, 0, 10)", 5},
        {"min(1, 2)", 1},          {"max(1, 2)", 2},         {"__narvo_frame_byte_0", 1},
    };
    for (const auto& [text, value] : values) {
        SCOPED_TRACE(text);
        const auto result = evaluate(text, context);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_DOUBLE_EQ(*result, value);
    }
    // Two limits apply to a byte index: 8 is a legal index that this eight-byte frame lacks, while
    // 64 is out of range for any frame. Ranges are checked by their end, so start 4 with length 5
    // reaches 9 and is refused, and an end beyond 32 bits gets its own overflow error.
    const std::vector<std::pair<const char*, const char*>> failures = {
        {"frame_byte(8)", "frame context 'byte_8' is unavailable for this event"},
        {"frame_byte(64)", "frame_byte index must be between 0 and 63, got 64"},
        {"frame_byte(-1)", "frame_byte expects an unsigned 32-bit integer operand, got -1"},
        {"checksum8(4, 5)", "checksum8 range 4..9 exceeds frame DLC 8"},
        {"checksum8(0)", "checksum8 expects start and length"},
        {"checksum8(4294967295, 2)", "checksum8 frame range overflow"},
        {"crc8(0, 8, 0x107, 0, 0, false, false)", "crc8 polynomial, initial and xor_out must fit in 8 bits"},
        {"crc8(0, 8, 7, 0, 0, 2, false)", "crc8, boolean arguments must be true/false or 0/1"},
        {"crc8(0, 8)", "crc8 expects start, length, polynomial, initial, xor_out, reflect_in and reflect_out"},
        {"u8(1.5)", "u8 expects an integer within the exact f64 range, got 1.5"},
        {"clamp(5, 10, 0)", "clamp minimum cannot exceed maximum"},
        {"frame_id(1)", "frame_id expects no arguments"},
        {"get_sysvar(limit)", "get_sysvar expects a quoted system variable name"},
        {"get_sysvar(\"limit\")", "unknown system variable 'limit'"},
        {"get_signal()", "get_signal expects 1 or 2 arguments"},
        {"nothing(1)", "function 'nothing' returned no value"},
        {"abs(1, 2)", "abs expects 1 argument"},
        {"floor()", "floor expects 1 argument"},
        {"u16(1, 2)", "u16 expects 1 argument"},
        {"frame_byte()", "frame_byte expects 1 argument"},
        {"max(1)", "max expects 2 arguments"},
        {"clamp(1, 2)", "clamp expects value, minimum and maximum"},
        {"xor_checksum(0, 1, 2)", "xor_checksum expects start and length"},
        {"crc16(0, 8, 0x10000, 0, 0, false, false)", "crc16 polynomial, initial and xor_out must fit in 16 bits"},
        {"crc16(0, 8)", "crc16 expects start, length, polynomial, initial, xor_out, reflect_in and reflect_out"},
        {"get_signal(\"Other\", \"Speed\")", "signal 'Other.Speed' is not available"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        const auto result = evaluate(text, context);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, message);
    }
    // No context is passed here, so even a field that each frame has is missing. It must be an
    // error and not a silent zero.
    EXPECT_EQ(evaluate("frame_id()").error().text, "frame context 'id' is unavailable for this event");
    EXPECT_EQ(evaluate("elapsed_ms()").error().text, "frame context 'elapsed_ms' is unavailable for this event");
}

// A frame without a DBC message: its ten fields, then one value per payload byte.
TEST(ScriptFrameContext, FieldsThenBytes) {
    // The identifier is above 0x7FF and the payload longer than eight bytes, which is why the
    // extended and FD fields are expected to be 1 without being set here.
    CanFrame frame = new_can_frame(0x1ABCDE, std::vector<std::uint8_t>(12, 0x5A), 3);
    frame.is_rx = false;
    frame.timestamp_us = 1'234'567;
    std::vector<std::pair<std::string, double>> expected = {
        {"__narvo_frame_bus", 3},          {"__narvo_frame_id", 0x1ABCDE},   {"__narvo_frame_dlc", 12},
        {"__narvo_frame_timestamp_us", 1'234'567}, {"__narvo_frame_is_rx", 0}, {"__narvo_frame_is_tx", 1},
        {"__narvo_frame_is_fd", 1},        {"__narvo_frame_is_brs", 0},      {"__narvo_frame_is_extended", 1},
        {"__narvo_frame_is_error", 0},
    };
    for (int i = 0; i < 12; ++i) expected.emplace_back(fmt::format("__narvo_frame_byte_{}", i), 0x5A);
    auto entries = build_script_frame_context(frame, {}).entries();
    // Both lists are sorted because only their content matters; the order in which the context
    // stores its entries is left open.
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    // With no payload only the ten fixed fields remain, so no byte entry is made up for an empty
    // frame.
    EXPECT_EQ(build_script_frame_context(new_can_frame(0x1, std::vector<std::uint8_t>{}, 1), {}).entries().size(), 10u);
}

TEST(ScriptBuiltins, ClampWithNaNBoundFails) {
    const ScriptLocals locals = {{"n", std::nan("")}};
    // A NaN bound cannot be ordered against the other one, so it needs its own check beside
    // minimum against maximum. A NaN value is no error and passes through, as the last line shows.
    EXPECT_EQ(evaluate("clamp(1, n, 2)", {}, locals).error().text, "clamp bounds must be numbers");
    EXPECT_EQ(evaluate("clamp(1, 0, n)", {}, locals).error().text, "clamp bounds must be numbers");
    EXPECT_TRUE(std::isnan(*evaluate("clamp(n, 0, 2)", {}, locals)));
}

TEST(ScriptBuiltins, CatalogueCheckValues) {
    // The bytes are the ASCII digits 1 to 9, the customary input for published CRC check values,
    // so each expected number can be compared with a CRC catalogue.
    const auto context = test::frame_context({'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(*evaluate("crc8_sae_j1850(0, 9)", context), 0x4B);
    EXPECT_EQ(*evaluate("crc8_autosar(0, 9)", context), 0xDF);
    EXPECT_EQ(*evaluate("crc8_h2f(0, 9)", context), 0xDF);
    EXPECT_EQ(*evaluate("crc16_ccitt_false(0, 9)", context), 0x29B1);
    // Giving the general crc8 these parameters has to reproduce the 0x4B of crc8_sae_j1850, which
    // ties the two routes together. The following rows cover reflected input and output, the last
    // one with 1 in place of true.
    EXPECT_EQ(*evaluate("crc8(0, 9, 0x1D, 0xFF, 0xFF, false, false)", context), 0x4B);
    EXPECT_EQ(*evaluate("crc8(0, 9, 0x31, 0, 0, true, true)", context), 0xA1);
    EXPECT_EQ(*evaluate("crc16(0, 9, 0x8005, 0, 0, 1, 1)", context), 0xBB3D);  // CRC-16/ARC
}

TEST(ScriptBuiltins, ReservedNames) {
    int reserved = 0;
    for (const char* name : {"frame_id", "get_signal", "if", "on", "fn", "log", "stop", "abort", "assert", "return",
                             "mark_event", "set_signal", "set_sysvar", "send_message"}) {
        EXPECT_TRUE(is_reserved_script_name(name)) << name;
        ++reserved;
    }
    // Not every word with a meaning in scripts is reserved: true and false are read as constants
    // in conditions, yet is_reserved_script_name says no to them.
    for (const char* name : {"let", "for", "else", "true", "false", "average"}) EXPECT_FALSE(is_reserved_script_name(name)) << name;
    EXPECT_EQ(reserved, 14);
}

// A text is read once, and every later evaluation of it behaves as the first:
// values come from the locals of each run, what runs before a bad part of the
// text runs each time, terms are taken each time, and the depth limit counts
// from wherever the evaluation starts.
TEST(ScriptExpressions, ReadTextsRunLikeFreshOnes) {
    auto workspace = test::workspace_with();
    // The log call makes each evaluation of noisy visible in the workspace, so skipped or repeated
    // calls show up as missing or extra entries.
    const ScriptFunctionTable functions = collect_script_functions("fn noisy(v) {\n  log(v);\n  return v;\n}");
    const ScriptContextVariables context;
    ScriptLocals locals{{"x", 1.0}};
    ScriptRun run{workspace, 0, "test", context, functions, call_script_function_value};
    // The context refers to run and locals instead of copying them, so the later changes to a
    // local and to expression_depth take effect without building a new one.
    ScriptExecContext ctx{run, locals};
    const auto failure = [&](const std::string& text) {
        auto value = evaluate_script_argument(text, ctx);
        return value ? std::string("no failure") : value.error().text;
    };

    EXPECT_EQ(*evaluate_script_argument("x * 2 + 1", ctx), 3.0);
    // The text stays the same and only the local changes: 5 * 2 + 1 gives 11, so no earlier result
    // may be reused.
    locals[0].second = 5.0;
    EXPECT_EQ(*evaluate_script_argument("x * 2 + 1", ctx), 11.0);

    // The bad literal is reported only when evaluation reaches it, after both calls have run. The
    // second round must log 1 and 2 again and not return the remembered error at once.
    const std::string bad = "noisy(1) + noisy(2) * 0xZZ";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(failure(bad), "invalid hexadecimal number literal");
    EXPECT_EQ(test::log_texts(workspace), (std::vector<std::string>{"1", "2", "1", "2"}));

    // A text no other test reads: its first evaluation reads it into its tree, charged by its characters.
    const std::string sum = test::long_sum_text(40) + " + 0";
    const std::uint64_t before = run.steps_used;
    ASSERT_TRUE(evaluate_script_argument(sum, ctx));
    const std::uint64_t first = run.steps_used - before;
    ASSERT_TRUE(evaluate_script_argument(sum, ctx));
    // Taking away both the starting count and the first cost leaves the second run alone. It pays
    // for its terms only, so the first must exceed it by exactly the charge for reading the text.
    const std::uint64_t second = run.steps_used - before - first;
    EXPECT_EQ(second, 10u);  // 41 terms, a step for each 4
    EXPECT_EQ(first, second + script_reading_steps(sum.size()));

    const std::string nested = std::string(60, '(') + "1" + std::string(60, ')');
    EXPECT_EQ(*evaluate_script_argument(nested, ctx), 1.0);
    // The same text passed at depth 0, but 60 levels on top of 10 go over the limit. The check
    // therefore has to be made on each run, even for a text that has already been read.
    run.expression_depth = 10;
    EXPECT_EQ(failure(nested), "expression nested too deeply");
    EXPECT_EQ(failure("-" + nested), "expression nested too deeply");
    EXPECT_EQ(failure(std::string(60, '-') + "1"), "expression nested too deeply");
    // Back at depth 0 the texts just refused must succeed, which shows that a depth failure is not
    // remembered with the text. Sixty minus signs cancel out, so the last result is 1.
    run.expression_depth = 0;
    EXPECT_EQ(*evaluate_script_argument("-" + nested, ctx), -1.0);
    EXPECT_EQ(*evaluate_script_argument(std::string(60, '-') + "1", ctx), 1.0);
}

// A condition's reading is charged by what it scans: each level of a nested
// condition scans its own text again, and each level below the first is
// charged by its characters as the first is, before its scan. A shallow
// nesting is charged each level's text; one nested 60 deep costs about 60
// times its size, so a large one ends with the budget error while it is read.
TEST(ScriptExpressions, ANestedConditionsReadingIsChargedAtEachLevel) {
    auto workspace = test::workspace_with();
    const ScriptFunctionTable functions;
    const ScriptContextVariables context;
    // Each level "(inner) || x == 2": the sizes of the levels, innermost first.
    const auto nested = [](int depth, int terms, int salt) {
        // The salt makes the text unique to its caller. A text that had been read before would
        // skip the reading charge that both blocks measure.
        std::string text = "x == " + test::long_sum_text(terms) + " + " + std::to_string(salt);
        std::vector<std::size_t> sizes{text.size()};
        for (int i = 0; i < depth; ++i) {
            text = "(" + text + ") || x == 2";
            sizes.push_back(text.size());
        }
        return std::pair{text, sizes};
    };
    {
        constexpr int kDepth = 8;
        ScriptLocals locals{{"x", 0.0}};
        ScriptRun run{workspace, 0, "test", context, functions, call_script_function_value};
        ScriptExecContext ctx{run, locals};
        const auto [text, sizes] = nested(kDepth, 200, 7113);
        // This asserts that the evaluation succeeded and not that the condition is true; the
        // outcome itself has no part in the step counts.
        ASSERT_TRUE(evaluate_script_condition(text, ctx));
        const std::uint64_t first = run.steps_used;
        ASSERT_TRUE(evaluate_script_condition(text, ctx));
        const std::uint64_t second = run.steps_used - first;
        // The outermost text is charged once. Each level below adds the two sides of its ||: the
        // inner text plus 2 for its parentheses, and the 6 characters of x == 2.
        std::uint64_t charged = script_reading_steps(sizes[kDepth]);
        for (int k = 0; k < kDepth; ++k) charged += script_reading_steps(sizes[static_cast<std::size_t>(k)] + 2) + script_reading_steps(6);
        // The second run finds the text already read, so subtracting it removes the cost of
        // evaluating and leaves the reading charge alone.
        EXPECT_EQ(first - second, charged);
    }
    {
        ScriptLocals locals{{"x", 0.0}};
        ScriptRun run{workspace, 0, "test", context, functions, call_script_function_value};
        ScriptExecContext ctx{run, locals};
        const auto [text, sizes] = nested(60, 2'000, 7114);
        // A precondition for the rest: one pass over the text costs less than a tenth of the
        // budget, so only the repeated scans of the nested levels can use it up.
        ASSERT_LT(script_reading_steps(text.size()), kScriptBlockStepBudget / 10);
        const auto value = evaluate_script_condition(text, ctx);
        ASSERT_FALSE(value);
        EXPECT_TRUE(value.error().text.starts_with("script step budget exceeded")) << value.error().text;
        // The count may pass the budget by no more than the charge for one full text. Reading
        // therefore has to stop at the level that breaks the budget and not carry on through the
        // remaining ones.
        EXPECT_LE(run.steps_used, kScriptBlockStepBudget + script_reading_steps(text.size()));
    }
}

}  // namespace
}  // namespace narvo
