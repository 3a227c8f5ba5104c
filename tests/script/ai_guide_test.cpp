/*
 * Checks the text guide handed to an AI assistant and the plain decimals printed in it.
 * ScriptGuideInputs chooses the sections; the fixed heading comes first and the chosen parts
 * follow, so the tests compare whole texts, endings or single lines. DBC databases are parsed from
 * one small text and mapped to buses under different paths to show grouping and filtering. Number
 * printing is compared with a second, simpler implementation on chosen edge cases and on random
 * values from a set seed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "script/ai_guide.hpp"
#include "support/xorshift.hpp"

namespace narvo {
namespace {

// The ID 2147483920 is 0x80000110: the top bit marks an extended frame and the ID itself is 0x110.
// It stands before 256 (0x100) here, so a guide sorted by ID has to swap the two. Speed is "@0-",
// big-endian and signed; the others are "@1+", little-endian and unsigned.
constexpr const char* kAiGuideDbc = R"(VERSION ""

BU_: ECU

BO_ 2147483920 Ext: 8 ECU
 SG_ X : 0|8@1+ (0.25,-40) [0|255] " km" ECU

BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@0- (1,0) [0|65535] " " ECU
 SG_ Temp : 16|8@1+ (1,0) [0|255] "C" ECU
)";

// Each call parses afresh and returns a new object, so two buses given the same path still hold
// different pointers.
std::shared_ptr<const DbcDatabase> database(std::filesystem::path path) {
    auto parsed = parse_dbc_text(kAiGuideDbc);
    EXPECT_TRUE(parsed) << parsed.error();
    return std::make_shared<const DbcDatabase>(*parsed, std::move(path), kAiGuideDbc);
}

std::string guide(ScriptGuideInputs inputs) { return build_script_ai_guide(inputs); }

TEST(ScriptAiGuide, SectionsFollowTheChoices) {
    // With nothing chosen the guide is the heading alone. The later checks reuse it as the start
    // of longer texts.
    const std::string heading = guide({});
    EXPECT_EQ(heading,
              "Narvo Script AI Guide\n\n"
              "Create or modify one Narvo Script using the supplied Narvo context.\n"
              "Return only the complete Script source. Do not add explanations, headings, or Markdown fences.\n\n"
              "Core safety and validity rules:\n"
              "- Use only syntax, functions, Bus numbers, message IDs/names, signal names, and system variables listed in this guide.\n"
              "- Do not invent APIs or project identifiers.\n"
              "- The result is only source code. Narvo will not execute it until the user pastes it, validates it with Chk, arms it, "
              "and starts measurement.\n"
              "- CAN/CAN-FD payload bytes must be 0..255 and payload length must not exceed 64 bytes.\n"
              "- Prefer Bus-qualified message/signal events when the same DBC is mapped to multiple buses.\n");

    ScriptGuideInputs none;
    none.include_system_variables = true;
    // A section that was asked for but has no entries says "None" instead of vanishing.
    EXPECT_EQ(guide(none), heading + "\n==================== AVAILABLE SYSTEM VARIABLES ====================\n\nNone\n");

    ScriptGuideInputs sorted = none;
    // Given as b, A, a, the variables must come out as A, a, b, and 100 is printed without a
    // fraction.
    sorted.system_variables = {{"b", 0.25}, {"A", 100}, {"a", 0}};
    EXPECT_TRUE(guide(sorted).ends_with("- A (initial=100)\n- a (initial=0)\n- b (initial=0.25)\n"));
    // Byte order: capitals first, so "Z" comes before "a".
    sorted.system_variables = {{"b", 1}, {"Z", 2}, {"a", 3}};
    EXPECT_TRUE(guide(sorted).ends_with("- Z (initial=2)\n- a (initial=3)\n- b (initial=1)\n")) << guide(sorted);

    ScriptGuideInputs api;
    api.include_api = true;
    const std::string reference = guide(api);
    EXPECT_TRUE(reference.starts_with(heading + "\n==================== SCRIPT API REFERENCE ====================\n"));
    // The lines are looked for anywhere in the reference, so their order is not checked. Where an
    // entry begins with a line break, it must also stand at the start of a line.
    for (const char* line :
         {"\nRuntime rules:\n", "\nEvents:\n", "\nFunctions and control flow:\n", "\nVariables, operators, and math:\n",
          "\nSystem variables:\n", "\nCurrent-frame context:\n", "\nCRC and checksums:\n", "\nActions and checks:\n",
          "\n- Keep timer work bounded. Timer deadlines are worker-scheduled with drift correction, but Linux and USB hardware "
          "are soft real-time, not hard real-time.\n",
          "\n- Timer periods must be at least 1ms. Do not use loops for timing or busy waiting.\n",
          "\n- for ranges allow at most 256 iterations. Recursive function calls are unsupported.\n",
          "\nAssignments: = += -= *= /= %= &= |= ^= <<= >>=\n", "\nArithmetic: + - * / %\n", "\nBitwise u32: & | ^ ~ << >>\n",
          "\nComparisons: == != > < >= <=\n", "\nLogic: && || true false\n", "\nMath: abs floor ceil round min max clamp\n",
          "\nWrapping casts: u8 u16 u32\n", "\nCurrent-frame functions require a message, signal, or error event.\n",
          "on timer 1ms { ... } // also: 100ms, 1s\n", "crc8_autosar(start, length) // alias: crc8_h2f\n",
          "frame_byte(index) // index 0..63\n", " // direction: rx or tx\n", "stop; // stop and disarm this script\n",
          "abort(\"reason\"); // fail, stop and disarm\n", " // records Pass/Fail; does not stop\n"}) {
        EXPECT_NE(reference.find(line), std::string::npos) << line;
    }

    ScriptGuideInputs script;
    script.include_script = true;
    script.script.name = "empty";
    // An empty source is replaced by a comment line, so the section does not end in a bare
    // heading.
    EXPECT_TRUE(guide(script).ends_with("\n==================== CURRENT SCRIPT ====================\n\nScript name: empty\n"
                                        "Current source:\n// Empty script\n"));
}

TEST(ScriptAiGuide, DbcGroups) {
    // Buses 1 and 3 share a path and form one group although their database objects differ. Bus 2
    // has the same file name in another folder and stays apart, and bus 4 has no path to name.
    const DbcDatabaseMap dbcs = {{1, database("/a/engine.dbc")}, {2, database("/b/engine.dbc")}, {3, database("/a/engine.dbc")},
                                 {4, database("")}};
    ScriptGuideInputs all;
    all.dbcs = &dbcs;
    all.dbc_context = ScriptDbcContext::AllLoadedBuses;
    const std::string text = guide(all);
    // IDs are printed in hex without the extended bit, in ascending order. The blank unit of Speed
    // becomes "-", while " km" keeps its leading space.
    EXPECT_NE(text.find("\nDBC: engine.dbc; mapped buses: 1, 3\n- 0x100 Engine (DLC 8)\n"
                        "  - Speed: start_bit=0, bit_len=16, byte_order=BigEndian, value_type=Signed, factor=1, offset=0, unit=-\n"
                        "  - Temp: start_bit=16, bit_len=8, byte_order=LittleEndian, value_type=Unsigned, factor=1, offset=0, unit=C\n"
                        "- 0x110 Ext (DLC 8)\n"
                        "  - X: start_bit=0, bit_len=8, byte_order=LittleEndian, value_type=Unsigned, factor=0.25, offset=-40, unit= km\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("DBC: engine.dbc; mapped buses: 2\n"), std::string::npos);
    EXPECT_NE(text.find("DBC: In-memory DBC; mapped buses: 4\n"), std::string::npos);

    ScriptGuideInputs graphs = all;
    graphs.dbc_context = ScriptDbcContext::GraphSignals;
    const std::string heading = "\n==================== AVAILABLE DBC CONTEXT ====================\n";
    // Choosing graph signals with none plotted leaves the heading without a group, which differs
    // from the message for no loaded DBC further down.
    EXPECT_TRUE(guide(graphs).ends_with(heading));  // nothing plotted
    // The repeated signal is listed once, and ID 0x999 is in no database and drops out, so bus 2
    // gets no group. Only bus 1 is named, although bus 3 uses the same file.
    graphs.context_signals = {{1, 0x100, "Temp"}, {1, 0x100, "Temp"}, {2, 0x999, "Temp"}};
    EXPECT_TRUE(guide(graphs).ends_with(heading + "\nDBC: engine.dbc; mapped buses: 1\n- 0x100 Engine (DLC 8)\n"
                                                  "  - Temp: start_bit=16, bit_len=8, byte_order=LittleEndian, "
                                                  "value_type=Unsigned, factor=1, offset=0, unit=C\n"));

    ScriptGuideInputs bus = all;
    bus.dbc_context = ScriptDbcContext::SpecificBus;
    // Asking for one bus without saying which selects nothing; it does not fall back to all buses.
    EXPECT_TRUE(guide(bus).ends_with(heading));
    bus.chosen_bus = 2;
    EXPECT_NE(guide(bus).find("mapped buses: 2\n"), std::string::npos);

    const DbcDatabaseMap empty;
    // The inputs hold a plain pointer to the map, so the map must outlive each call that builds a
    // guide from them.
    all.dbcs = &empty;
    EXPECT_TRUE(guide(all).ends_with(heading + "\nNo DBC is currently loaded.\n"));
    // The collector follows the same rule as the guide: of three entries, the duplicate and the
    // unknown ID go, and one remains.
    EXPECT_EQ(collect_context_signal_ids(graphs.context_signals, dbcs).size(), 1u);
}

// The plain decimal by its defining rule: whole values printed without
// fraction, others as "{}" prints them, an exponent form spelled out.
std::string plain_decimal_by_rule(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    // Whole values below 1e21 are written out in full, so 1e20 becomes a 1 with twenty zeros.
    // Negative zero also passes here and keeps its sign as "-0".
    if (value == std::trunc(value) && std::fabs(value) < 1e21) return fmt::format("{:.0f}", value);
    std::string text = fmt::format("{}", value);
    if (text.find('e') == std::string::npos) return text;
    // The exponent form is rewritten with 17 decimals and trimmed: 1e-5 gives
    // "0.00001000000000000" and then "0.00001". A value too small for 17 decimals, such as 1e-300,
    // ends as "0".
    text = fmt::format("{:.17f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // Trimming stops at the point, so the zeros of a large whole number stay: 1e21 loses its
    // decimals and the point, but no digit before it.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

TEST(ScriptAiGuide, PlainDecimalsFollowTheirRuleOnEveryKindOfNumber) {
    // The values surround the points where the rule changes branch: both zeros, small numbers with
    // and without an exponent, 1e20 against 1e21, the limits of double, and the values that are
    // not finite.
    const double cases[] = {0.0, -0.0, 1.0, -1.0, 0.25, 0.1, -0.1, 0.0001, 0.00012345678901234567, 1e-5, -3.5e-7, 1e-300,
                            123456.789, 4503599627370495.5, 9007199254740993.0, 1e20, 99999999999999991611392.0, 1e21, -1e21,
                            1e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double value : cases) EXPECT_EQ(plain_decimal(value), plain_decimal_by_rule(value)) << value;
    // A set seed gives the same numbers on each run, so a failure can be repeated.
    test::Xorshift64 random{0x9E3779B97F4A7C15ULL};
    for (int i = 0; i < 3000; ++i) {
        // Random bit patterns cover every exponent; scaled integers and short fractions the common factors.
        const double any = std::bit_cast<double>(random.next());
        // The remainder is made signed before 1000000 is taken off; in unsigned arithmetic a small
        // one would wrap to a huge number. The result lies between -1000000 and 1000000 before the
        // division.
        const double scaled = static_cast<double>(static_cast<std::int64_t>(random.next() % 2000001) - 1000000) /
                              std::pow(10.0, static_cast<double>(random.below(9)));
        // The texts are compared, not the numbers, so a random pattern that happens to be NaN can
        // still match.
        EXPECT_EQ(plain_decimal(any), plain_decimal_by_rule(any)) << any;
        EXPECT_EQ(plain_decimal(scaled), plain_decimal_by_rule(scaled)) << scaled;
    }
    std::string out = "factor=";
    // Appending must leave the text already in the string in place, since a line is built up piece
    // by piece.
    append_plain_decimal(out, 0.5);
    EXPECT_EQ(out, "factor=0.5");
}

}  // namespace
}  // namespace narvo
