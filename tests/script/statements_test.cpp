#include <gtest/gtest.h>

#include <malloc.h>

#include <thread>

#include <fmt/format.h>

#include "script_test_support.hpp"

namespace narvo {
namespace {

using test::log_texts;
using test::run_body;

ScriptBlockOutcome run(ScriptWorkspaceState& workspace, std::string_view body, std::string_view functions = "") {
    return run_body(workspace, body, {}, functions);
}

TEST(ScriptStatements, LocalsLoopsAndReturns) {
    struct Case {
        const char* body;
        std::vector<std::string> logs;
        ScriptOutcomeKind kind = ScriptOutcomeKind::Completed;
        std::string text = {};
    };
    const std::vector<Case> cases = {
        {"x += 1;", {}, ScriptOutcomeKind::Error, "unknown local variable 'x'"},
        {"let n = 0;\nfor i in 0..256 {\n  n += 1;\n}\nlog(n);", {"256"}},
        {"for i in 0..257 {\n}", {}, ScriptOutcomeKind::Error, "for loop exceeds the 256 iteration limit"},
        {"for i in 5..5 {\n  log(i);\n}", {}},
        {"for i in 5..4 {\n}", {}, ScriptOutcomeKind::Error, "for range end 4 is less than start 5"},
        {"for i in 0..3.5 {\n}", {}, ScriptOutcomeKind::Error, "for range expects an unsigned 32-bit integer operand, got 3.5"},
        {"let i = 7;\nfor i in 0..2 {\n}\nlog(i);", {"7"}},
        {"for i in 0..2 {\n}\nlog(i);", {}, ScriptOutcomeKind::Error, "unknown variable 'i'"},
        {"for i in 0..3 {\n  if i == 1 {\n    return;\n  }\n  log(i);\n}\nlog(\"after\");", {"0"}, ScriptOutcomeKind::Return},
        {"log(42);\nlog(1 / 3);\nlog(\"a\", 1);", {"42", "0.3333333333333333", "a"}},
        {"log();", {}, ScriptOutcomeKind::Error, "log expects 1 argument"},
        {"let x = 0;\nassert(x > 1);\nassert(x == 0, \"zero\");\nlog(\"on\");", {"x > 1", "zero", "on"}},
        {"mark_event(Start);", {"Start"}},
        {"abort(done);", {}, ScriptOutcomeKind::Abort, "done"},
        {"abort(\"why\");\nlog(\"x\");", {}, ScriptOutcomeKind::Abort, "why"},
        {"stop;\nlog(\"x\");", {}, ScriptOutcomeKind::Stop},
        {"let x = 1;\nx <<= 3;\nx |= 1;\nx -= 2;\nx *= 3;\nx /= 2;\nx %= 5;\nlog(x);", {"0.5"}},
        {"let x = 1;\nx /= 0;", {}, ScriptOutcomeKind::Error, "division by zero in script assignment"},
        {"let x = 1;\nx %= 0;", {}, ScriptOutcomeKind::Error, "modulo by zero in script assignment"},
        {"let x = 1;\nx <<= 32;", {}, ScriptOutcomeKind::Error, "<<= shift count must be between 0 and 31, got 32"},
        {"let x = 1;\nx == 2;", {}, ScriptOutcomeKind::Error, "unsupported statement 'x == 2'"},
        {"let x = 1; ;", {}, ScriptOutcomeKind::Error, "invalid expression '1;'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto workspace = test::workspace_with();
        const auto outcome = run(workspace, c.body);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(log_texts(workspace), c.logs);
    }
}

TEST(ScriptStatements, IfElseForms) {
    struct Case {
        const char* body;
        std::vector<std::string> logs;
    };
    const std::vector<Case> cases = {
        {"let y = 0;\nif y > 1 {\n  log(\"then\");\n} else {\n  log(\"else\");\n}", {"else"}},
        // The condition of an else-if is read.
        {"let y = 0;\nif y > 1 {\n  log(\"a\");\n} else if y < 0 {\n  log(\"b\");\n} else {\n  log(\"c\");\n}\nlog(\"d\");",
         {"c", "d"}},
        {"let y = -1;\nif y > 1 {\n  log(\"a\");\n} else if y < 0 {\n  log(\"b\");\n} else {\n  log(\"c\");\n}", {"b"}},
        {"let y = 5;\nif y > 1 {\n  log(\"a\");\n} else if y > 4 {\n  log(\"b\");\n}", {"a"}},
        // Else lines written without blanks.
        {"let y = 0;\nif y > 1 {\n  log(\"then\");\n}else{\n  log(\"else\");\n}", {"else"}},
        {"let y = 2;\nif y > 1 {\n  log(\"then\");\n} else{\n  log(\"else\");\n}", {"then"}},
        {"let y = 0;\nif y > 1 {\n  log(\"then\");\n}else {\n  log(\"else\");\n}", {"else"}},
        {"let y = 0;\nif y > 1 {\n  log(\"then\");\n}\nelse{\n  log(\"else\");\n}", {"else"}},
        // Code before the closing brace runs as the body's last line.
        {"let x = 0;\nif true {\n  x = 1; }\nlog(x);", {"1"}},
        // Comments: a brace in a comment does not close, slashes in text are text.
        {"if true {\n  // }\n  log(\"a//b\");\n}", {"a//b"}},
        {"if (1 == 1) {\n  log(\"wrapped\");\n}", {"wrapped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto workspace = test::workspace_with();
        const auto outcome = run(workspace, c.body);
        EXPECT_EQ(outcome.kind, ScriptOutcomeKind::Completed) << outcome.text;
        EXPECT_EQ(log_texts(workspace), c.logs);
    }
}

TEST(ScriptStatements, UnsupportedLinesEndTheRun) {
    for (const char* line : {"if(x) {", "log (\"x\");", "abort();", "set_sysvar(x, 1);", "frame_id();", "whatever"}) {
        SCOPED_TRACE(line);
        auto workspace = test::workspace_with();
        const auto outcome = run(workspace, std::string(line) + "\nlog(\"after\");");
        EXPECT_EQ(outcome.kind, ScriptOutcomeKind::Error);
        EXPECT_EQ(outcome.text, fmt::format("unsupported statement '{}'", normalize_script_line(line)));
        EXPECT_TRUE(workspace.runtime_log.empty());
    }
    auto workspace = test::workspace_with();
    EXPECT_EQ(run(workspace, "}\n{\n  }}\nlog(\"ok\");").kind, ScriptOutcomeKind::Completed);
    EXPECT_EQ(log_texts(workspace), std::vector<std::string>{"ok"});
}

TEST(ScriptStatements, UserFunctions) {
    const char* functions =
        "fn average(a, b) {\n  return (a + b) / 2;\n}\n"
        "fn noisy() {\n  log(\"noise\");\n}\n"
        "fn f() {\n  g();\n}\n"
        "fn g() {\n  f();\n}\n";
    auto workspace = test::workspace_with();
    EXPECT_EQ(run(workspace, "log(average(1, 4));", functions).kind, ScriptOutcomeKind::Completed);
    EXPECT_EQ(log_texts(workspace), std::vector<std::string>{"2.5"});

    auto no_value = test::workspace_with();
    EXPECT_EQ(run(no_value, "let x = noisy();", functions).text, "function 'noisy' returned no value");

    auto count = test::workspace_with();
    EXPECT_EQ(run(count, "average(1);", functions).text, "function 'average' expects 2 arguments, got 1");

    auto recursion = test::workspace_with();
    const auto outcome = run(recursion, "f();", functions);
    EXPECT_EQ(outcome.kind, ScriptOutcomeKind::Abort);
    EXPECT_EQ(outcome.text, "Recursive function call: f");

    auto undefined = test::workspace_with();
    EXPECT_EQ(run(undefined, "missing(1);\nlog(\"on\");", functions).kind, ScriptOutcomeKind::Completed);
}

// Bodies that call each other from run to run (here through sites whose
// functions change between runs) are all freed once this thread's caches go:
// a thousand such pairs would otherwise stay allocated.
TEST(ScriptStatements, BodiesThatCallEachOtherAcrossRunsAreFreed) {
    const std::size_t in_use_before = mallinfo2().uordblks;
    std::thread([] {
        auto workspace = test::workspace_with();
        for (int i = 0; i < 1000; ++i) {
            // Run one: a's body reaches b's through its call of g; b's call of h finds nothing.
            const std::string a = fmt::format("  return g{0}(v + {0});", i);
            const std::string b = fmt::format("  return h{0}(v + {0});", i);
            run(workspace, fmt::format("let x = f{0}(1);", i),
                fmt::format("fn f{0}(v) {{\n{1}\n}}\nfn g{0}(v) {{\n{2}\n}}\n", i, a, b));
            // Run two: the same bodies, now b's call of h reaches a's.
            run(workspace, fmt::format("let x = k{0}(1);", i),
                fmt::format("fn k{0}(v) {{\n{2}\n}}\nfn h{0}(v) {{\n{1}\n}}\n", i, a, b));
        }
    }).join();
    EXPECT_LT(mallinfo2().uordblks, in_use_before + (1 << 20));
}

// A function that calls more distinct functions than the per-thread cache of
// read bodies holds: the cache is emptied while the caller's body runs, which
// goes on to its last line.
TEST(ScriptStatements, ABodyRunsOnWhileItsCallsEmptyTheCache) {
    std::string functions = "fn f() {\n";
    for (int i = 0; i < 1100; ++i) functions += fmt::format("  g{}();\n", i);
    functions += "  log(\"end\");\n}\n";
    for (int i = 0; i < 1100; ++i) functions += fmt::format("fn g{0}() {{\n  return {0};\n}}\n", i);
    auto workspace = test::workspace_with();
    EXPECT_EQ(run(workspace, "f();", functions).kind, ScriptOutcomeKind::Completed);
    EXPECT_EQ(log_texts(workspace), std::vector<std::string>{"end"});
}

TEST(ScriptStatements, SystemVariables) {
    auto workspace = test::workspace_with({{"limit", 5.0}});
    EXPECT_EQ(run(workspace, "set_sysvar(\"limit\", get_sysvar(\"limit\") + 1);\nlog(get_sysvar(\"limit\"));").kind,
              ScriptOutcomeKind::Completed);
    EXPECT_EQ(log_texts(workspace), std::vector<std::string>{"6"});
    // No measurement epoch: no sample.
    EXPECT_TRUE(workspace.cells->samples.lock()->empty());
    EXPECT_EQ(run(workspace, "set_sysvar(\"other\", 1);").text, "unknown system variable 'other'");

    begin_script_measurement(workspace, ScriptClock::now());
    EXPECT_EQ(workspace.cells->samples.lock()->size(), 1u);  // the seed
    run(workspace, "set_sysvar(\"limit\", 9);");
    EXPECT_EQ(workspace.cells->samples.lock()->back().value, 9.0);

    // A reset reloads every value.
    reset_system_variable_store(workspace);
    EXPECT_EQ(workspace.cells->store.lock()->at("limit"), 5.0);

    workspace.cells->store.mark_broken();
    EXPECT_EQ(run(workspace, "set_sysvar(\"limit\", 1);").text, "system variable storage is unavailable");
    workspace.cells->execution.mark_broken();
    EXPECT_EQ(run(workspace, "log(1);").text, "script runtime synchronization is unavailable");
}

TEST(ScriptStatements, BudgetsBoundEveryRun) {
    auto workspace = test::workspace_with();
    // 256^3 rounds would freeze the window.
    const auto nested = run(workspace,
                            "let n = 0;\nfor a in 0..256 {\n  for b in 0..256 {\n    for c in 0..256 {\n      n += 1;\n    }\n  }\n}");
    EXPECT_EQ(nested.kind, ScriptOutcomeKind::Error);
    EXPECT_EQ(nested.text, "script step budget exceeded (100000 steps) at line 5");  // the innermost loop's line

    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "if true {\n";
    deep += "log(1);\n";
    for (int i = 0; i < 70; ++i) deep += "}\n";
    EXPECT_EQ(run(workspace, deep).text, "blocks nested too deeply");

    std::string fine;
    for (int i = 0; i < 63; ++i) fine += "if true {\n";
    fine += "log(\"deep\");\n";
    for (int i = 0; i < 63; ++i) fine += "}\n";
    EXPECT_EQ(run(workspace, fine).kind, ScriptOutcomeKind::Completed);
}

// Lines are read once, and every later run of the same lines behaves as the
// first: errors name the line of the block being run, and the nesting limit
// counts from wherever the lines start running.
TEST(ScriptStatements, ReadBlocksRunLikeFreshOnes) {
    auto workspace = test::workspace_with();
    const std::vector<std::string> lines =
        test::lines_of("let n = 0;\nfor a in 0..256 {\n  for b in 0..256 {\n    n += 1;\n  }\n}");
    for (const std::size_t first_line : {1u, 10u, 1u}) {
        const ScriptEventBlock block{{}, lines, first_line};
        const auto outcome = run_script_event_block(workspace, 0, "test", block, {}, {});
        EXPECT_EQ(outcome.text, fmt::format("script step budget exceeded (100000 steps) at line {}", first_line + 2));  // a round of the inner loop
    }

    std::string body;
    for (int i = 0; i < 60; ++i) body += "if true {\n";
    body += "log(\"deep\");\n";
    for (int i = 0; i < 60; ++i) body += "}\n";
    const std::string functions = "fn deep() {\n" + body + "}";
    std::string caller = "deep();\n";
    for (int i = 0; i < 10; ++i) caller = "if true {\n" + caller + "}\n";
    EXPECT_EQ(run(workspace, "deep();", functions).kind, ScriptOutcomeKind::Completed);
    EXPECT_EQ(run(workspace, caller, functions).text, "blocks nested too deeply");
    EXPECT_EQ(run(workspace, "deep();", functions).kind, ScriptOutcomeKind::Completed);
}

// A called body runs one block level deeper than its call, its expressions as
// many levels deeper as the call is nested in its expression, and the caller
// has its own line back when the call returns.
TEST(ScriptStatements, CallsRunAtTheirCallersDepthAndGiveItsLineBack) {
    const auto call_inside_ifs = [](int levels) {
        std::string body = "g();\n";
        for (int i = 0; i < levels; ++i) body = "if true {\n" + body + "}\n";
        return body;
    };
    const std::string loop = "fn g() {\n  for i in 0..2 {\n    log(i);\n  }\n}";
    auto blocks = test::workspace_with();
    EXPECT_EQ(run(blocks, call_inside_ifs(61), loop).kind, ScriptOutcomeKind::Completed);  // the loop's body 64 deep
    EXPECT_EQ(run(blocks, call_inside_ifs(62), loop).text, "blocks nested too deeply");
    EXPECT_EQ(log_texts(blocks), (std::vector<std::string>{"0", "1"}));

    const std::string deep = "fn deep(v) {\n  return " + std::string(40, '(') + "v" + std::string(40, ')') + ";\n}";
    const auto inside = [](int levels, char open) {
        return "log(" + std::string(static_cast<std::size_t>(levels), open) + "deep(1)" +
               std::string(open == '(' ? static_cast<std::size_t>(levels) : 0, ')') + ");";
    };
    auto expressions = test::workspace_with();
    EXPECT_EQ(run(expressions, inside(22, '('), deep).kind, ScriptOutcomeKind::Completed);  // 23 + 41 levels
    EXPECT_EQ(run(expressions, inside(23, '('), deep).text, "expression nested too deeply");
    EXPECT_EQ(run(expressions, inside(22, '-'), deep).kind, ScriptOutcomeKind::Completed);
    EXPECT_EQ(run(expressions, inside(23, '-'), deep).text, "expression nested too deeply");
    EXPECT_EQ(log_texts(expressions), (std::vector<std::string>{"1", "1"}));

    // Each round's call returns before the long sum after it uses up the budget.
    auto lines = test::workspace_with();
    const std::string body = "let x = 0;\nfor a in 0..256 {\n  for b in 0..256 {\n    x = f(1) + " +
                             test::long_sum_text(1000) + ";\n  }\n}";
    EXPECT_EQ(run(lines, body, "fn f(v) {\n  return v;\n}").text,
              "script step budget exceeded (100000 steps) at line 4");
}

// Code read once keeps no answer that belongs to one run: a call site runs the
// function of the table it runs with, and locals are found wherever they now are.
TEST(ScriptStatements, ReadCodeFollowsEachRun) {
    const char* body = "let x = f(2);\nf(x);\nlog(x);";
    const char* plus = "fn f(v) {\n  return v + 1;\n}";
    const char* times = "fn f(v) {\n  log(v);\n  return v * 10;\n}";
    auto workspace = test::workspace_with();
    for (const char* functions : {plus, times, plus, times}) EXPECT_EQ(run(workspace, body, functions).kind, ScriptOutcomeKind::Completed);
    EXPECT_EQ(log_texts(workspace), (std::vector<std::string>{"3", "2", "20", "20", "3", "2", "20", "20"}));

    // The same call text, its function's line moved: the budget error names the line of the function run.
    const std::string loop = "let x = 0;\nfor a in 0..256 {\n  for b in 0..256 {\n    x = f(1);\n  }\n}";
    const std::string sum = "  return " + test::long_sum_text(1000) + ";\n}";
    for (const int blank_lines : {1, 3, 0, 1}) {
        const std::string functions = "fn f(v) {\n" + std::string(static_cast<std::size_t>(blank_lines), '\n') + sum;
        EXPECT_EQ(run(workspace, loop, functions).text,
                  fmt::format("script step budget exceeded (100000 steps) at line {}", 2 + blank_lines));
    }

    // A loop variable is removed after its loop, so later locals move up.
    auto moved = test::workspace_with();
    EXPECT_EQ(run(moved, "let a = 1;\nfor i in 0..3 {\n  let b = i;\n  a += b;\n}\nlog(b);\nb = a * 10;\nlog(a + b);\nlog(i);").text,
              "unknown variable 'i'");
    EXPECT_EQ(log_texts(moved), (std::vector<std::string>{"2", "44"}));
}

// The budget counts the terms a line reads, so one long line in nested loops
// ends with the budget error after about a hundred rounds instead of tens of
// thousands, on every machine alike, and the error names the line.
TEST(ScriptStatements, BudgetCountsTheTermsOfLongLines) {
    struct Case {
        const char* name;
        std::string source;
        double rounds;     // inner rounds begun when the budget ran out
        std::string text;  // the error
    };
    const std::string sum = test::long_sum_text(4001);
    std::string condition = "x == 1";
    for (int i = 0; i < 999; ++i) condition += " || x == 1";  // 1000 false parts of 2 terms each
    const auto nested = [](std::string inner) {
        return "on message 0x1 {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..256 {\n"
               "      set_sysvar(\"rounds\", get_sysvar(\"rounds\") + 1);\n" +
               inner + "\n    }\n  }\n}\n";
    };
    const std::vector<Case> cases = {
        // An inner round: the round, the counter line and the long line with its 4001 terms, 3 + (4001 - 4) / 4
        // rounded up = 1003 steps; after the loops' own 4 steps and the reading of the line into its tree (a step
        // for 4 of its 16,001 characters: 4,000 steps) the budget ends in the 96th round.
        {"long line", nested("      x = " + sum + ";"), 96, "script step budget exceeded (100000 steps) at line 6"},
        // Each condition part is a term besides its operands: 3000 terms a round; the condition read once, each
        // of its parts charged again by its characters as it is scanned (a step each).
        {"long condition", nested("      if " + condition + " {\n      }"), 128,
         "script step budget exceeded (100000 steps) at line 6"},
        // In a function the line is the function's own line of the source.
        {"long line in a function", "// header\nfn add(v) {\n  return v + " + sum + ";\n}\n" + nested("      x = add(x);"),
         96, "script step budget exceeded (100000 steps) at line 3"},
    };
    for (const auto& c : cases) {
        auto workspace = test::workspace_with({{"rounds", 0.0}});
        const auto blocks = collect_script_event_blocks(c.source);
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        std::uint64_t used = 0;
        ScriptBlockOutcome outcome;
        // On a thread of its own, which has read none of these texts before.
        std::thread([&] {
            outcome = run_script_event_block(workspace, 0, "long", blocks[0], {}, collect_script_functions(c.source),
                                             kScriptBlockStepBudget, &used);
        }).join();
        EXPECT_EQ(outcome.kind, ScriptOutcomeKind::Error) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        EXPECT_EQ(used, kScriptBlockStepBudget + 1) << c.name;
        EXPECT_EQ(copy_system_variables(workspace).at("rounds"), c.rounds) << c.name;
    }
}

// Text costs steps as terms do: a statement that logs, asserts, marks or
// looks up a long text inside nested loops ends with the budget error naming
// its line after hundreds of rounds, not tens of thousands of copies.
TEST(ScriptStatements, BudgetChargesTheTextARunCopiesOrCompares) {
    const std::string text(6'400, 'q');  // 100 steps a copy or compare
    const std::string name = "v" + text;
    struct Case {
        const char* name;
        std::string inner;
        std::size_t logs_per_round;
    };
    const std::vector<Case> cases = {
        {"logged literal", "log(\"" + text + "\");", 1},
        {"assert message", "assert(x == 0, \"" + text + "\");", 1},
        {"marked event", "mark_event(" + text + ");", 1},
        {"long local name", "x = " + name + " + 1;", 0},
        {"long system variable read", "x = get_sysvar(\"" + name + "\");", 0},
        {"long system variable written", "set_sysvar(\"" + name + "\", 1);", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto workspace = test::workspace_with({{"rounds", 0.0}, {name, 0.0}});
        workspace.max_runtime_logs = 100'000;
        const std::string source = "on message 0x1 {\n  let x = 0;\n  let " + name +
                                   " = 0;\n  for a in 0..256 {\n    for b in 0..256 {\n"
                                   "      set_sysvar(\"rounds\", get_sysvar(\"rounds\") + 1);\n      " +
                                   c.inner + "\n    }\n  }\n}\n";
        const auto blocks = collect_script_event_blocks(source);
        ASSERT_EQ(blocks.size(), 1u);
        std::uint64_t used = 0;
        const auto outcome = run_script_event_block(workspace, 0, "text", blocks[0], {}, {}, kScriptBlockStepBudget, &used);
        EXPECT_EQ(outcome.text, "script step budget exceeded (100000 steps) at line 7");
        EXPECT_GT(used, kScriptBlockStepBudget);
        const double rounds = copy_system_variables(workspace).at("rounds");
        EXPECT_GT(rounds, 100.0);
        EXPECT_LT(rounds, 1'200.0);  // not the 33,000 that three steps a round allow
        // The last round ends before its text is copied.
        EXPECT_EQ(workspace.runtime_log.size(), c.logs_per_round * (static_cast<std::size_t>(rounds) - 1));
    }
}

TEST(ScriptRunRecords, BoundsAndRunNumbers) {
    auto workspace = test::workspace_with();
    workspace.max_runtime_logs = 100;
    std::string body;
    for (int i = 0; i < 150; ++i) body += fmt::format("mark_event(m{});\n", i);
    run(workspace, body);
    EXPECT_EQ(workspace.runtime_log.size(), 100u);
    EXPECT_EQ(workspace.runtime_log.back().message, "m149");
    EXPECT_EQ(workspace.action_queue.size(), 150u);  // actions are never trimmed
    EXPECT_EQ(workspace.runtime_log.front().run_number, 0u);

    workspace.max_runtime_logs = 0;
    push_script_run_log(workspace, "x", 0, ScriptLogKind::Info, "one");
    EXPECT_EQ(workspace.runtime_log.size(), 1u);
    workspace.max_runtime_logs = 1'000'000'000;
    EXPECT_EQ(workspace.log_bound(), 20000u);

    workspace.action_queue.resize(kMaxPendingScriptActions);
    push_script_action(workspace, 0, "x", "mark_event", "refused");
    EXPECT_EQ(workspace.action_queue.size(), kMaxPendingScriptActions);
    EXPECT_EQ(workspace.refused_actions, 1u);
}

TEST(ScriptRunRecords, SampleQueueIsBounded) {
    auto workspace = test::workspace_with({{"v", 0.0}});
    begin_script_measurement(workspace, ScriptClock::now());
    for (std::size_t i = 0; i < kMaxSystemVariableSamples + 5; ++i) record_system_variable_sample(workspace, "v", double(i));
    auto queue = workspace.cells->samples.lock();
    EXPECT_EQ(queue->size(), kMaxSystemVariableSamples);
    EXPECT_EQ(queue->back().value, double(kMaxSystemVariableSamples + 4));
}

}  // namespace
}  // namespace narvo
