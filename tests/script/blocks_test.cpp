/*
 * Checks how script text is cut up before it runs: event and function headers, identifiers,
 * argument lists, comments and braces, whole blocks, and the sections a script item is stored in.
 * Most tests hand literal text to a free function and compare the exact result, with std::nullopt
 * standing for refused input. The collector test runs one source through both collectors, so its
 * expected line numbers depend on the layout of that literal. The section tests change a
 * ScriptItem in steps with sync_sections() between them, so their statements have to stay in
 * order.
 */
#include <gtest/gtest.h>

#include "script/blocks.hpp"
#include "script/text.hpp"
#include "script/workspace.hpp"

namespace narvo {
namespace {

TEST(ScriptHeaders, EventHeaderForms) {
    // A row names only what it expects to be set. A row with a type but no bus, id or period
    // therefore also requires the parser to leave those empty or zero, and a row with an empty
    // type expects the header to be refused.
    struct Case {
        const char* text;
        std::optional<ScriptEventType> type;
        std::optional<std::uint32_t> bus = std::nullopt;
        std::uint32_t id = 0;
        std::uint64_t period = 0;
    };
    // Bare digits are tried as hexadecimal first: 123 gives 0x123, while 4294967295 has too many
    // hex digits for 32 bits and is taken as decimal. Seconds become milliseconds, so the largest
    // 64-bit number fits as ms but overflows as s and is refused. Letter case is ignored in BUS
    // and 0X but not in the ms unit.
    const std::vector<Case> cases = {
        {"on start {", ScriptEventType::Start},
        {"on start{", ScriptEventType::Start},
        {"on start", ScriptEventType::Start},
        {"on start {{", ScriptEventType::Start},
        {"on start { log(\"hi\"); }", std::nullopt},
        {"on stop {", ScriptEventType::Stop},
        {"on error {", ScriptEventType::Error},
        {"on error bus 3 {", ScriptEventType::Error, 3},
        {"on error BUS 3 {", ScriptEventType::Error, 3},
        {"on errorbus 3 {", ScriptEventType::Error, 3},
        {"on errorx {", std::nullopt},
        {"on error bus 0 {", std::nullopt},
        {"on error rx {", std::nullopt},
        {"on error bus 2 rx {", std::nullopt},
        {"on message 0x123 {", ScriptEventType::Message, std::nullopt, 0x123},
        {"on message 123 {", ScriptEventType::Message, std::nullopt, 0x123},
        {"on message 0X123 {", ScriptEventType::Message, std::nullopt, 0x123},
        {"on message 4294967295 {", ScriptEventType::Message, std::nullopt, 4294967295u},
        {"on message EngineData {", std::nullopt},
        {"on message bus 2 rx 0x100 {", ScriptEventType::Message, 2, 0x100},
        {"on message rx 0x100 bus 2 {", ScriptEventType::Message, 2, 0x100},
        {"on message bus 0 0x100 {", std::nullopt},
        {"on message 0x100 bus {", std::nullopt},
        {"on message rx tx 0x100 {", std::nullopt},
        {"on message 0x100 0x200 {", std::nullopt},
        {"on message bus 2 {", std::nullopt},
        {"on signal Engine.Speed {", ScriptEventType::Signal},
        {"on timer 100ms {", ScriptEventType::Timer, std::nullopt, 0, 100},
        {"on timer 100 ms {", ScriptEventType::Timer, std::nullopt, 0, 100},
        {"on timer +100ms {", ScriptEventType::Timer, std::nullopt, 0, 100},
        {"on timer 2s {", ScriptEventType::Timer, std::nullopt, 0, 2000},
        {"on timer 250 {", ScriptEventType::Timer, std::nullopt, 0, 250},
        {"on timer 18446744073709551615ms {", ScriptEventType::Timer, std::nullopt, 0, 18446744073709551615ull},
        {"on timer 18446744073709551615s {", std::nullopt},
        {"on timer 0ms {", std::nullopt},
        {"on timer 1.5s {", std::nullopt},
        {"on timer -5ms {", std::nullopt},
        {"on timer ms {", std::nullopt},
        {"on timer 100MS {", std::nullopt},
        {"on begin {", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto kind = parse_script_event_header(c.text);
        // Both sides must agree on presence before either is dereferenced; past the continue
        // below, both hold a value.
        ASSERT_EQ(kind.has_value(), c.type.has_value());
        if (!kind) continue;
        EXPECT_EQ(kind->type, *c.type);
        EXPECT_EQ(kind->bus, c.bus);
        EXPECT_EQ(kind->id, c.id);
        EXPECT_EQ(kind->period_ms, c.period);
    }
    // The table has no direction column, so the direction is checked here. The equality after it
    // shows that the order of bus, direction and identifier does not change the parsed header.
    EXPECT_EQ(parse_script_event_header("on message bus 2 rx 0x100")->direction, ScriptDirection::Rx);
    EXPECT_EQ(*parse_script_event_header("on message 0x123 bus 2 rx"), *parse_script_event_header("on message rx bus 2 0x123"));
}

TEST(ScriptHeaders, IdentifiersAndFunctionHeaders) {
    EXPECT_EQ(parse_script_id("100"), 0x100u);
    // Ten hex digits exceed 32 bits, so this text falls back to decimal. An explicit 0x, as in
    // 0x100000000 below, rules that fallback out.
    EXPECT_EQ(parse_script_id("4294967295"), 4294967295u);
    EXPECT_EQ(parse_script_id("+1F"), 0x1Fu);
    EXPECT_EQ(parse_script_id("BEEF"), 0xBEEFu);
    EXPECT_EQ(parse_script_id("Engine"), std::nullopt);
    EXPECT_EQ(parse_script_id("0x100000000"), std::nullopt);

    // The blank entry between the commas is dropped, whereas split_script_arguments keeps a
    // leading blank as an empty argument.
    const auto f = parse_script_fn_header("fn f(a, , b) {");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "f");
    EXPECT_EQ(f->parameters, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(parse_script_fn_header("fn (a) {"));
    EXPECT_FALSE(parse_script_fn_header("fn f(a) extra {"));
}

TEST(ScriptText, ArgumentSplitter) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_script_arguments(""), V{});
    EXPECT_EQ(split_script_arguments("   "), V{});
    EXPECT_EQ(split_script_arguments("a,"), V{"a"});
    EXPECT_EQ(split_script_arguments(",a"), (V{"", "a"}));
    EXPECT_EQ(split_script_arguments("f(1, 2), [3, 4], \"a, b\""), (V{"f(1, 2)", "[3, 4]", "\"a, b\""}));
}

TEST(ScriptText, CommentRuleAndBraces) {
    EXPECT_EQ(normalize_script_line("  log(\"a//b\"); // note"), "log(\"a//b\")");
    // One trailing semicolon goes, then the space before it; the inner semicolon stays.
    EXPECT_EQ(normalize_script_line("x = 1; ;"), "x = 1;");
    // Braces in comments and strings must count for nothing, or the text of a log call could close
    // its block early.
    EXPECT_EQ(script_brace_count("// }"), 0);
    EXPECT_EQ(script_brace_count("log(\"}\");"), 0);
    EXPECT_EQ(script_brace_count("if x { // {{"), 1);
    EXPECT_EQ(split_script_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(ScriptBlocks, CollectorsKeepBlocksAndFunctions) {
    const std::string source =
        "on start {\n"
        "  log(\"}\");\n"
        "  // }\n"
        "  x = 1; }\n"
        "on message 0x100 {\n}\n"
        "on message 0x100 {\n}\n"
        "fn f(a) {\n return a;\n}\n"
        "fn f(a, b) {\n return b;\n}\n"
        "on timer 100ms\n{\n log(\"x\");\n}\n}\n"
        "on stop {\n log(\"never closed\");\n";
    const auto blocks = collect_script_event_blocks(source);
    // Start, both identical message headers and the timer make four; the stop block never closes
    // and is left out.
    ASSERT_EQ(blocks.size(), 4u);
    // Code in front of the closing brace still belongs to the body. That last piece is trimmed,
    // while full lines keep their indentation.
    EXPECT_EQ(blocks[0].lines, (std::vector<std::string>{"  log(\"}\");", "  // }", "x = 1;"}));
    EXPECT_EQ(blocks[1].kind.type, ScriptEventType::Message);
    EXPECT_EQ(blocks[2].kind.type, ScriptEventType::Message);
    EXPECT_EQ(blocks[3].kind.type, ScriptEventType::Timer);
    // The header opens the block even without a brace, so the brace on the next line is a second
    // level and the first closing brace only ends that one.
    EXPECT_EQ(blocks[3].lines.size(), 3u);  // "{", the log line and the first "}"
    // Each block knows the source line its body starts on.
    EXPECT_EQ(blocks[0].first_line, 2u);
    EXPECT_EQ(blocks[2].first_line, 8u);
    EXPECT_EQ(blocks[3].first_line, 16u);
    const auto functions = collect_script_functions(source);
    // Functions are keyed by name and the later definition of f replaces the earlier one, unlike
    // event blocks, where duplicates are kept.
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions.at("f").parameters, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(functions.at("f").first_line, 13u);
    // Periods come back in milliseconds, ascending and without duplicates: 1s and 1000 merge into
    // one entry.
    EXPECT_EQ(collect_timer_periods("on timer 1s {\n}\non timer 100ms {\n}\non timer 1000 {\n}\n"),
              (std::vector<std::uint64_t>{100, 1000}));
}

TEST(ScriptSections, LegacySourceIsSplitOnce) {
    ScriptItem item;
    item.source =
        "// greeting\n"
        "on start {\n  log(\"a\");\n}\n"
        "on timer 100ms {\n  log(\"t\");\n}\n"
        "on message 0x1 {\n}\n"
        "on message 0x2 {\n}\n"
        "on errorx {\n}\n"
        "fn f() {\n  return 1;\n}\n"
        "// trailing\n";
    item.sync_sections();
    EXPECT_EQ(item.source_start_stop, "// greeting\non start {\n  log(\"a\");\n}\n\n// trailing");
    EXPECT_EQ(item.source_timer, "on timer 100ms {\n  log(\"t\");\n}");
    EXPECT_EQ(item.source_msg_sig, "on message 0x1 {\n}\n\non message 0x2 {\n}\n\non errorx {\n}");
    EXPECT_EQ(item.source_fn, "fn f() {\n  return 1;\n}");
    // The sync also rewrites source from the sections in this fixed order, joined by blank lines,
    // so functions end up last wherever they stood before.
    EXPECT_EQ(item.source, item.source_start_stop + "\n\n" + item.source_timer + "\n\n" + item.source_msg_sig + "\n\n" +
                               item.source_fn);

    // Emptying every section empties the script: the deleted code does not come back.
    item.source_start_stop = item.source_timer = item.source_msg_sig = "";
    // A section holding only white space counts as empty. The old text is still in source here,
    // and the next sync must not split it again.
    item.source_fn = "  \n";
    // The result tells whether the sync changed something: true while source is being cleared,
    // false once nothing is left to do.
    EXPECT_TRUE(item.sync_sections());
    EXPECT_EQ(item.source, "");
    EXPECT_FALSE(item.sync_sections());
    EXPECT_EQ(item.source_start_stop, "");
}

TEST(ScriptSections, HeaderWithBraceOnNextLineGoesToStartStop) {
    ScriptItem item;
    item.source = "on timer 100ms\n{\n  log(\"x\");\n}\non start { log(\"y\"); }\n";
    item.sync_sections();
    // A timer header without its brace on the same line is not sorted into the timer section; the
    // whole block is kept unaltered with the start and stop code.
    EXPECT_EQ(item.source_timer, "");
    EXPECT_EQ(item.source_start_stop, "on timer 100ms\n{\n  log(\"x\");\n}\n\non start { log(\"y\"); }");
}

}  // namespace
}  // namespace narvo
