#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "script/syntax_check.hpp"
#include "script/builtins.hpp"
#include "script/controls.hpp"
#include "script/step_costs.hpp"
#include "script/runtime.hpp"
#include "script/interpreter.hpp"
#include "script/blocks.hpp"

namespace narvo {
namespace {

std::optional<std::string> check(std::string_view source) { return check_script_syntax(source, {"limit", "count"}); }

TEST(ScriptSyntaxCheck, FirstErrorOfEachKind) {
    struct Case {
        std::string source;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"", "No script event block found."},
        {"fn f() {\n  return 1;\n}", "No script event block found."},
        {"on start {\n  log(1);\n", "Missing closing '}'."},
        {"on start\n{\n}", "Line 1: event or function block must end with '{'."},
        {"on begin {\n}", "Line 1: unknown event or function header."},
        {"on start {\n}\nfn abs(x) {\n  return x;\n}", "Line 3: function 'abs' conflicts with a built-in function."},
        {"on start {\n  x = 1;\n}\nfn my f(x) {\n}", "Line 4: function name may only contain letters, digits and '_'."},
        {"on start {\n}\nfn f(a, a) {\n}", "Line 3: duplicate function parameter 'a'."},
        {"on start {\n}\nfn f() {\n}\nfn f() {\n}", "Line 5: duplicate function 'f'."},
        {"on start {\n  x = 1;\n}", "Line 2: unknown local variable 'x'. Define it with let first."},
        {"on start {\n  let x = 1;\n  if x > 0 {\n    let x = 2;\n  }\n}", "Line 4: variable 'x' is already defined in this scope."},
        {"on start {\n  let total = average(1);\n}\nfn average(a, b) {\n  return (a + b) / 2;\n}",
         "Line 2: function 'average' expects 2 arguments, got 1."},
        {"on start {\n  let v = quiet();\n}\nfn quiet() {\n  log(1);\n}", "Line 2: function 'quiet' does not return a value."},
        {"on start {\n  set_sysvar(\"nope\", 1);\n}", "Line 2: unknown system variable 'nope'. Add it in System Variables first."},
        {"on start {\n  set_sysvar(limit, 1);\n}", "Line 2: set_sysvar expects a quoted system variable name and numeric value."},
        {"on start {\n  let x = 1;\n  let y = x / 0;\n}", "Line 3: division by zero."},
        {"on start {\n  let x = 1;\n  let y = x / - 0.0;\n}", "Line 3: division by zero."},
        {"on start {\n  let x = 1;\n  let y = x / 0x10;\n  let z = x / (1 - 1);\n}", std::nullopt},
        {"on start {\n  send_message(0x123, 5);\n}", "Line 2: Data must be an array like [0x01, 0x02]: 5"},
        {"on start {\n  send_message(0, 0x123, [1]);\n}", "Line 2: Bus must be 1 or greater: 0"},
        {"on message 0x1 {\n  let v = frame_id(1);\n}", "Line 2: frame_id expects no arguments."},
        {"on message 0x1 {\n  let v = crc8(0, 8);\n}", "Line 2: crc8 expects 7 arguments."},
        {"on start {\n  a();\n}\nfn a() {\n  b();\n}\nfn b() {\n  a();\n}",
         "Line 4: recursive function call is not supported: a -> b -> a."},
        {"on start {\n  for i in 0..3 {\n    i += 1;\n  }\n}", "Line 3: unknown local variable 'i'. Define it with let first."},
        {"on start {\n  if(x) {\n  }\n}", "Line 2: unsupported statement 'if(x) {'."},
        {"on start {\n  log (\"x\");\n}", "Line 2: unsupported statement 'log (\"x\")'."},
        // The text quoted from the script has its control bytes written out.
        {"on start {\n  \x1b]0;owned\x07\x1b[2J;\n}", "Line 2: unsupported statement '\\x1B]0;owned\\x07\\x1B[2J'."},
        {"on start {\n  abort();\n}", "Line 2: invalid abort() argument count."},
        {"on start {\n  if x > 1\n  }\n}", "Line 2: if block must end with '{'."},
        {"on start {\n  if (x > 1 {\n  }\n}", "Line 2: unbalanced condition parentheses."},
        {"on start {\n  let = 1;\n}", "Line 2: variable name is empty."},
        {"on start {\n  let x;\n}", "Line 2: invalid let assignment."},
        {"on start {\n  let x =  ;\n}", "Line 2: let assignment is missing a value."},
        {"on start {\n  }}", "Line 2: unexpected '}'."},
        {"fn f() {\n  on start {\n  }\n}\non stop {\n}", "Line 2: nested event or function blocks are not supported."},
        {"on start {\n  return 1;\n}", "Line 2: event blocks cannot return a value."},
        {"on start {\n}\nfn f() {\n  return;\n  return 1;\n}",
         "Line 4: function 'f' returns a value elsewhere, so bare return is not allowed."},
        // Comments do not count braces, quoted slashes are text.
        {"on start {\n  // }\n  log(\"a//b\");\n}", std::nullopt},
        // The condition of an else-if is read.
        {"on start {\n  let y = 1;\n  if y > 1 {\n  } else if missing(y) > 0 {\n  }\n}", "Line 4: unknown function 'missing'."},
        {"on start {\n  let y = 1;\n  if y > 1 {\n  }else{\n    log(1);\n  }\n}", std::nullopt},
        // Code before a closing brace is checked.
        {"on start {\n  x = 1; }", "Line 2: unknown local variable 'x'. Define it with let first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(check(c.source), c.error);
    }
}

TEST(ScriptSyntaxCheck, ExpressionsNestedTooDeeply) {
    const std::string deep = "on start {\n  let x = " + std::string(64, '(') + "1" + std::string(64, ')') + ";\n}";
    EXPECT_EQ(check(deep), "Line 2: expression nested too deeply.");
    const std::string minus = "on start {\n  let x = " + std::string(70, '-') + "1;\n}";
    EXPECT_EQ(check(minus), "Line 2: expression nested too deeply.");
    const std::string fine = "on start {\n  let x = " + std::string(60, '(') + "1" + std::string(60, ')') + ";\n}";
    EXPECT_EQ(check(fine), std::nullopt);
}

TEST(ScriptSyntaxCheck, BlocksNestedTooDeeply) {
    std::string source = "on start {\n";
    for (int i = 0; i < 64; ++i) source += "if true {\n";
    for (int i = 0; i < 64; ++i) source += "}\n";
    source += "}\n";
    EXPECT_EQ(check(source), "Line 65: blocks nested too deeply.");
}

// A condition of `levels` levels, each "(inner) || x == 2", around `leaf`:
// with x at 1 a run evaluates every level down to the leaf.
std::string joined_condition(int levels, std::string leaf) {
    for (int i = 1; i < levels; ++i) leaf = "(" + leaf + ") || x == 2";
    return leaf;
}

// Texts the first run refuses on reading alone: the check refuses each with
// the message that run ends with, on the line of the statement at fault.
TEST(ScriptSyntaxCheck, RefusesWhatTheFirstRunRefusesOnReading) {
    struct Case {
        std::string body;  // the lines of an `on start` block from line 2, its closing line after them
        std::optional<std::size_t> line;  // the line at fault; none: the check and the run accept it
    };
    const std::string function = "fn g(a) {\n  log(a);\n}\n";
    const std::vector<Case> cases = {
        {"  g(})", 2},  // the brace in the call closes the block
        {"  g(1 +)", 2},
        {"  for ain 0..3 {\n  }", 2},
        {"  for b {\n  }", 2},
        {"  let y = 1 +;", 2},
        {"  let y = 1;\n  y = 2 3;", 3},
        {"  let y = abs(1 *);", 2},
        {"  let x = 1;\n  if " + joined_condition(63, "x == (1)") + " {\n  }", 3},
        {"  let x = 1;\n  if " + joined_condition(63, "x == -1") + " {\n  }", 3},
        {"  let x = 1;\n  if " + joined_condition(64, "x == 1") + " {\n  }", 3},
        {"  let x = 1;\n  if x == 1 {\n    assert(" + joined_condition(64, "x == 1") + ", \"deep\");\n  }", 4},
        // Still accepted: what reads, and names that only a run looks up.
        {"  g(1);\n  for i in 0..3 {\n  }", std::nullopt},
        {"  let x = 1;\n  if " + joined_condition(63, "x == 1") + " {\n  }", std::nullopt},
        {"  let y = abs(-2) + max(1, 3);\n  y = y * 2;", std::nullopt},
    };
    for (const Case& c : cases) {
        const bool closed_inside = c.body.ends_with("})");
        const std::string source = "on start {\n" + c.body + (closed_inside ? "\n" : "\n}\n") + function;
        SCOPED_TRACE(source.substr(0, 200));
        const auto checked = check(source);
        const ScriptFunctionTable functions = collect_script_functions(source);
        const std::vector<ScriptEventBlock> blocks = collect_script_event_blocks(source);
        ASSERT_EQ(blocks.size(), 1u);
        ScriptWorkspaceState workspace;
        const ScriptBlockOutcome run = run_script_event_block(workspace, 0, "check", blocks[0], {}, functions);
        if (!c.line) {
            EXPECT_EQ(checked, std::nullopt);
            EXPECT_EQ(run.kind, ScriptOutcomeKind::Completed) << run.text;
            continue;
        }
        ASSERT_EQ(run.kind, ScriptOutcomeKind::Error);
        EXPECT_EQ(checked, fmt::format("Line {}: {}.", *c.line, run.text));
    }
}

TEST(ScriptSyntaxCheck, BuiltInScriptsPass) {
    auto workspace = ScriptWorkspaceState::make_default();
    for (std::size_t i = 0; i < workspace.scripts.size(); ++i) {
        SCOPED_TRACE(workspace.scripts[i].name);
        EXPECT_EQ(check_script_syntax(workspace.scripts[i].source, workspace.declared_names()), std::nullopt);
        check_script_syntax_button(workspace, i);
        EXPECT_EQ(workspace.status_text, "Script syntax ok.");
    }
    workspace.scripts[0].source_fn = "fn broken( {";
    workspace.scripts[0].running = true;
    check_script_syntax_button(workspace, 0);
    EXPECT_EQ(workspace.status_text, "Script syntax error.");
    EXPECT_FALSE(workspace.scripts[0].running);
    EXPECT_TRUE(workspace.scripts[0].error_text.has_value());
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// `count` functions f0 .. f{count-1}, each calling the next twice: 2^count
// call paths over `count` bodies. `tail` is the last function's body.
std::string doubling_chain(int count, const std::string& tail) {
    std::string source = "on start {\n  f0();\n}\n";
    for (int i = 0; i + 1 < count; ++i) {
        source += fmt::format("fn f{}() {{\n  f{}();\n  f{}();\n}}\n", i, i + 1, i + 1);
    }
    return source + fmt::format("fn f{}() {{\n{}}}\n", count - 1, tail);
}

// The recursion check reads each function's body once, whatever the number
// of call paths, and still finds a cycle behind them. Smaller chains come
// first, so a walk of every path fails on its visit count before the big one.
TEST(ScriptSyntaxCheck, RecursionCheckReadsEachFunctionOnce) {
    struct Case {
        int functions;
        std::string tail;
        std::optional<std::string> error;
        std::size_t visits;
    };
    std::string cycle;
    for (int i = 0; i < 40; ++i) cycle += fmt::format("f{} -> ", i);
    cycle += "f0";
    const std::vector<Case> cases = {
        {12, "", std::nullopt, 12},
        {40, "", std::nullopt, 40},
        // A cycle below the doubling chain: found on the first path down.
        {40, "  f0();\n", "Line 4: recursive function call is not supported: " + cycle + ".", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.functions);
        ScriptCheckWork work;
        const auto failure = check_script_syntax(doubling_chain(c.functions, c.tail), {}, &work);
        EXPECT_EQ(failure, c.error);
        ASSERT_LE(work.function_visits, c.visits);
    }
    // A cycle met only after the chain was cleared: the chain is not walked again.
    const std::string late = doubling_chain(40, "") + "fn z1() {\n  f0();\n  z2();\n}\nfn z2() {\n  z1();\n}\n";
    ScriptCheckWork work;
    EXPECT_EQ(check_script_syntax(late, {}, &work), "Line 162: recursive function call is not supported: z1 -> z2 -> z1.");
    EXPECT_EQ(work.function_visits, 42u);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// `count` one-line functions f0 .. f{count-1}, each calling the next, as a
// generator writes them; the start block calls f0 (line 4 holds its header).
std::string call_chain(int count) {
    std::string source = "on start {\n  f0();\n}\n";
    for (int i = 0; i + 1 < count; ++i) source += fmt::format("fn f{}() {{\n  f{}();\n}}\n", i, i + 1);
    return source + fmt::format("fn f{}() {{\n}}\n", count - 1);
}

// The recursion walk keeps its chain on a stack of its own: chains of any
// length end in a refusal by depth (the runtime's nesting limit) after at most
// that many visits, on the check, on Arm and on the re-check of a project's
// armed scripts, where the walk on the thread's stack ended the program.
TEST(ScriptSyntaxCheck, LongCallChainsAreRefusedByDepthWithoutCrashing) {
    const std::string refusal = fmt::format("script 'chain' calls functions more than {} deep, starting at function 'f0'.",
                                            kMaxScriptNesting);
    struct Case {
        int functions;
        std::optional<std::string> error;
        bool larger_than_a_script_may_be = false;  // refused by its size before it is read at Chk, Arm and open
    };
    const std::vector<Case> cases = {
        {kMaxScriptNesting, std::nullopt},
        {kMaxScriptNesting + 1, "Line 4: " + refusal},
        {20'000, "Line 4: " + refusal},
        {100'000, "Line 4: " + refusal, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.functions);
        const std::string source = call_chain(c.functions);
        ScriptCheckWork work;
        EXPECT_EQ(check_script_syntax(source, {}, &work, "chain"), c.error);
        EXPECT_LE(work.function_visits, static_cast<std::size_t>(kMaxScriptNesting) + 1);

        ScriptWorkspaceState workspace;
        ScriptItem item;
        item.name = "chain";
        item.sections_known = true;
        item.source_start_stop = source;
        workspace.scripts = {item, item};
        arm_script(workspace, 0);
        EXPECT_EQ(workspace.scripts[0].running, !c.error);
        workspace.scripts[1].running = true;
        recheck_armed_scripts(workspace);
        EXPECT_EQ(workspace.scripts[1].running, !c.error);
        if (c.error) {
            ASSERT_TRUE(workspace.scripts[0].error_text.has_value());
            const std::string expected = c.larger_than_a_script_may_be
                                             ? fmt::format("Script 'chain' is {} bytes, larger than the limit of 1,048,576 bytes.",
                                                           format_thousands(workspace.scripts[0].source.size()))
                                             : refusal;
            EXPECT_TRUE(workspace.scripts[0].error_text->ends_with(expected)) << *workspace.scripts[0].error_text;
            EXPECT_EQ(workspace.scripts[1].error_text, workspace.scripts[0].error_text);
        }
    }
}


// Every built-in and statement word with an argument list the check cannot
// read (empty, unclosed, a stray bracket), as a statement, in an expression,
// in a condition, in a function and before a block's closing brace: none
// crashes the check, and a list it cannot read is refused with the line at
// fault (or, left open, with the block it leaves open).
TEST(ScriptSyntaxCheck, UnreadableArgumentListsAreRefusedByLine) {
    std::vector<std::string_view> words(script_builtin_names().begin(), script_builtin_names().end());
    words.insert(words.end(), script_statement_words().begin(), script_statement_words().end());
    const std::vector<std::string_view> lists = {"()", "(", "(})", "(}", "())", "(()", "(])", "([)", "(1, })", "(\"x\", })",
                                                 "(,)", "(1,", "(\")"};
    const std::vector<std::string_view> shapes = {
        "on start{{//\n{}",
        "on start{{//\n{}\n}}",
        "on start {{\n  {};\n}}",
        "on start {{\n  {}}}",
        "on start {{\n  let v = {};\n}}",
        "on start {{\n  if {} > 0 {{\n  }}\n}}",
        "on start {{\n}}\nfn f() {{\n  {}\n}}",
        "on start {{\n  f();\n}}\nfn f() {{\n  {}}}",
    };
    std::size_t checked = 0;
    for (const std::string_view word : words) {
        for (const std::string_view list : lists) {
            for (const std::string_view shape : shapes) {
                const std::string call = fmt::format("{}{}", word, list);
                const std::string source = fmt::format(fmt::runtime(shape), call);
                const auto error = check(source);
                ++checked;
                // A list left open or cut by a brace is always refused; an empty
                // list is right for the built-ins without arguments, and what an
                // expression makes of a stray square bracket or comma is the run's.
                const bool broken = list.find('}') != std::string_view::npos || !list.ends_with(")");
                if (!error && !broken) continue;
                ASSERT_TRUE(error.has_value()) << source;
                // The line at fault, or the block it left open.
                EXPECT_TRUE(error->starts_with("Line ") || *error == "Missing closing '}'.") << source << "\n" << *error;
            }
        }
    }
    EXPECT_EQ(checked, words.size() * lists.size() * shapes.size());
    EXPECT_EQ(check("on start{//\nlog(})"), "Line 2: invalid log() syntax.");
    EXPECT_EQ(check("on start{//\nassert(})"), "Line 2: invalid assert() syntax.");
}

}  // namespace
}  // namespace narvo
