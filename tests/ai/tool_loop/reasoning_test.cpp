/*
 * Checks the text processing between a user request, collected evidence and the planner: reading
 * candidates out of evidence rows, turning a planner reply into command lines, correcting commands
 * from the words of the request, and wording the final threshold answer. Evidence comes from two
 * sources. real_evidence runs commands on a stub host, so the readers are tested against the
 * formatter's real output, while hand-written rows cover malformed input. The functions under test
 * are called directly with text and return their results, and the English, Korean and Japanese
 * requests pin the language-dependent rules.
 */
#include <gtest/gtest.h>

#include "ai/tool_loop/planner_candidates.hpp"
#include "ai/tool_loop/planner_reply.hpp"
#include "ai/tool_loop/request_inference.hpp"
#include "ai/tool_loop/threshold_guard.hpp"
#include "ai/tool_loop/threshold_sentence.hpp"
#include "command/host_stub.hpp"
#include "command/runner.hpp"

namespace narvo {
namespace {

using test_support::frame_at;
using test_support::StubHost;

// Evidence as the formatter writes it: the tree and threshold blocks of a real run.
std::string real_evidence() {
    // The two frames are stamped in microseconds, at 1 s and 3 s. They give the VehicleSpeed
    // threshold one interval from 1.000000s to 3.000000s, a figure the sentence tests below rely
    // on. The tree block supplies the messages, signals and states of both buses.
    StubHost host;
    host.load_default_dbcs();
    host.add(frame_at(1'000'000, 0x1A0, {0, 0, 1, 130}));
    host.add(frame_at(3'000'000, 0x1A0, {0, 0, 0, 100}));
    return run_command_lines(host, "@signal.tree\n@signal.threshold q=VehicleSpeed op=> value=60").text;
}

TEST(PlannerCandidates, ReadTheFormattersRows) {
    const std::string evidence = real_evidence();
    const MessageCandidates messages = collect_message_candidates(evidence);
    // Buses, IDs and names are sorted and free of duplicates, although several rows and two blocks
    // mention the same ones.
    EXPECT_EQ(messages.buses, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(messages.ids, (std::vector<std::string>{"0x1A0", "0x200", "0x300"}));
    EXPECT_EQ(messages.messages, (std::vector<std::string>{"Body", "EngineData", "WheelData"}));
    EXPECT_EQ(collect_signal_candidates(evidence),
              (std::vector<std::string>{"DoorState", "EngineSpeed", "GearState", "Pressure", "VehicleSpeed", "WarningLevel",
                                        "WheelSpeed"}));
    // The first entry is empty and means no state condition; the rest follow the
    // signal|value|label form that the planner hands back in state_condition.
    EXPECT_EQ(collect_state_candidates(evidence),
              (std::vector<std::string>{"", "DoorState|0|Closed", "DoorState|1|Open", "GearState|0|Park", "GearState|1|Drive",
                                        "GearState|2|Reverse"}));
    // Each row bends one part of the format. A plus sign before the bus number is accepted and
    // dropped, a bare 0x still counts as an ID, and trailing colons are cut from Foo. The
    // upper-case prefix 0X1 is not taken as an ID, and 0x1a0 keeps its lower-case spelling.
    const std::string edge = "- Bus +2 0x Foo:: more\n- Bus x 0x1 A\n- Bus 1 0X1 A\n- Bus 1 0x1\n- Bus 3 0x1a0 M\n"
                             "- Bus 1 0x1 M: signals=[S {1.50 = A; 2.0 = B; 2 = B; x = C; 3 = }]\n"
                             "- Bus 4 0x5 N: signals=[T {1 = A}\nsignal: Bus 1 0x1 M.Sig";
    const MessageCandidates edges = collect_message_candidates(edge);
    EXPECT_EQ(edges.buses, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(edges.ids, (std::vector<std::string>{"0x", "0x1", "0x1a0", "0x5"}));
    // Values are reduced to their shortest form before duplicates are removed: 1.50 becomes 1.5,
    // and 2.0 = B and 2 = B merge into one entry. The non-numeric x and the empty label after 3
    // are dropped, and the list of T gives nothing because its brace never closes.
    EXPECT_EQ(collect_state_candidates(edge), (std::vector<std::string>{"", "S|1.5|A", "S|2|B"}));
    // Sig comes from the part after the dot in the signal line. T is missing because its list is
    // cut off.
    EXPECT_EQ(collect_signal_candidates(edge), (std::vector<std::string>{"A", "Foo", "M", "N", "S", "Sig"}));
    // Even evidence without rows yields the empty entry, so the list of conditions is not empty.
    EXPECT_EQ(collect_state_candidates("no rows"), std::vector<std::string>{""});
}

TEST(PlannerReplies, DecisionsAndChecks) {
    struct Case {
        std::string_view reply;
        std::variant<std::string_view, std::monostate> result;  // a line, an error text, or finished
        // A command line and an error text share one variant type, so this flag tells the loop
        // which of the two the text is.
        bool error = false;
    };
    // The JSON object is found inside prose and a code fence. The action is read loosely: TOOL_USE
    // works, and a non-empty name outweighs final, so only an action of final with an empty name
    // finishes. Names are strict: LOG.IDS fails on case, and tx.send is refused because the
    // planner has no such command. A reply without an object is searched for a line starting with
    // @, and without one it counts as finished.
    const Case cases[] = {
        {"Sure: ```json\n{\"action\":\"TOOL_USE\",\"name\":\"log.ids\",\"bus\":1,\"limit\":5}\n```", "@log.ids bus=1 limit=5"},
        {"{\"action\":\"final\",\"name\":\"log.ids\"}", "@log.ids"},
        {"{\"action\":\"final\",\"name\":\"\"}", std::monostate{}},
        {"{\"action\":\"tool\",\"name\":\"\"}", "Narvo analysis planner returned an unavailable command.", true},
        {"{\"name\":\"ids\",\"logged\":true}", "@ids"},
        {"{\"action\":\"tool\",\"name\":\"LOG.IDS\"}", "Narvo analysis planner returned an unavailable command.", true},
        {"{\"action\":\"tool\",\"name\":\"tx.send\"}", "Narvo analysis planner returned an unavailable command.", true},
        {"{\"action\":\"tool\",\"name\":5}", "Narvo analysis planner omitted a command name.", true},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"q\":\"\",\"state_condition\":\"GearState|1|Drive\"}",
         "@signal.threshold q=GearState op=== value=1"},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"q\":\"EngineSpeed\",\"state_condition\":\"GearState|1|Drive\"}",
         "Narvo analysis planner returned an incomplete signal.threshold command.", true},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"state_condition\":\"GearState|x|Drive\"}",
         "Narvo analysis planner returned an invalid state condition.", true},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"state_condition\":\"GearState|1|\"}",
         "Narvo analysis planner returned an invalid state condition.", true},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"state_condition\":\"|1|Drive\"}",
         "Narvo analysis planner returned an invalid state condition.", true},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"state_condition\":\"GearState|1|Drive|Extra\"}",
         "@signal.threshold q=GearState op=== value=1"},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"q\":\"EngineSpeed\",\"relation\":\"above\",\"include_boundary\":true,"
         "\"value\":100,\"bus\":1,\"start\":\"10s\"}",
         "@signal.threshold q=EngineSpeed op=>= value=100 bus=1 start=10s"},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"q\":\"EngineSpeed\",\"relation\":\"below\",\"include_boundary\":false,"
         "\"value\":2.5}",
         "@signal.threshold q=EngineSpeed op=< value=2.5"},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"q\":\"EngineSpeed\",\"relation\":\"below\",\"include_boundary\":false,"
         "\"value\":4e-7}",
         "@signal.threshold q=EngineSpeed op=< value=0.0000004"},
        {"{\"action\":\"tool\",\"name\":\"signal.threshold\",\"q\":\"EngineSpeed\",\"relation\":\"equal\",\"include_boundary\":false,"
         "\"value\":1}",
         "Narvo analysis planner returned an incomplete threshold predicate.", true},
        {"{\"action\":\"tool\",\"name\":\"log.frames\",\"dir\":\"rx \"}", "Narvo analysis planner returned an invalid `dir` value.", true},
        {"{\"action\":\"tool\",\"name\":\"log.frames\",\"limit\":[1]}", "Narvo analysis planner returned an invalid `limit` value.", true},
        {"{\"action\":\"tool\",\"name\":\"log.frames\",\"start\":10.0,\"redact\":false}", "@log.frames start=10.0 redact=false"},
        {"{\"action\":\"tool\",\"name\":\"signal.latest\",\"q\":\"Engine Speed\"}",
         "Narvo analysis planner returned an invalid Narvo command.", true},
        {"I will check.\n@log.ids bus=1\nthanks", "@log.ids bus=1"},
        {"no object, no command", std::monostate{}},
        {"", std::monostate{}},
        {"[1, 2]", std::monostate{}},
    };
    // The threshold cases show how a predicate is built. GearState|1|Drive fills in q, the ==
    // operator and value 1, but conflicts with an explicit q=EngineSpeed and is then refused.
    // Otherwise relation and include_boundary combine, so above with true gives >=, and below with
    // false gives <. Numbers must be plain decimals in the command, so 4e-7 is written out as
    // 0.0000004, while 10.0 keeps its form.
    for (const Case& c : cases) {
        const PlannerReply reply = parse_planner_action(c.reply);
        if (std::holds_alternative<std::monostate>(c.result)) {
            EXPECT_TRUE(std::holds_alternative<planner::Finished>(reply)) << c.reply;
        } else if (c.error) {
            const auto* failure = std::get_if<planner::Error>(&reply);
            // A wrong alternative ends the test here, because the pointer is null in that case and
            // is used on the next line.
            ASSERT_NE(failure, nullptr) << c.reply;
            EXPECT_EQ(failure->text, std::get<std::string_view>(c.result));
        } else {
            const auto* commands = std::get_if<planner::Commands>(&reply);
            ASSERT_NE(commands, nullptr) << c.reply;
            // Comparing the whole vector also proves that exactly one line was produced.
            EXPECT_EQ(commands->lines, std::vector<std::string>{std::string(std::get<std::string_view>(c.result))});
        }
    }
    // Ten thousand open brackets must end as a plain finished reply; a parser that recursed
    // without a depth limit could exhaust the stack.
    EXPECT_TRUE(std::holds_alternative<planner::Finished>(parse_planner_action(std::string(10'000, '[') + "{}")));
    // About ten million characters, 10 << 20, with neither an object nor a command must still come
    // back as finished.
    EXPECT_TRUE(std::holds_alternative<planner::Finished>(parse_planner_action(std::string(10 << 20, 'x'))));
}

TEST(RequestInference, DecisionsFromTheRequestAndTheEvidence) {
    const std::string evidence =
        "- Bus 1 0x1A0 EngineData: signals=[Engine, EngineSpeed [rpm], MotorTemp, BrakePressed {0 = Released; 1 = Pressed}]\n"
        "- Bus 1 0x200 WheelData: signals=[VehicleSpeed, WheelSpeed]";
    // The planner's own command is the fallback: hello there and prose trigger no rule, so this
    // line comes back as it is.
    const std::string planner = "@signal.stats q=WheelSpeed";
    // A request that names a signal or a kind of data overrides the planner. Misspelling
    // WheelSpeeed still finds WheelSpeed, and Korean words for motor temperature find MotorTemp.
    // Frame requests read their count from digits or words and fall back to 5. The ID 0x01a0 is
    // normalized to 0x1A0, while 0xZ is ignored. Foo_Bar is not in the evidence, so it is looked
    // up in the DBC first. When minimum and latest both appear, signal.stats wins.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"maximum EngineSpeed", "@signal.stats q=EngineSpeed"},
        {"maximum WheelSpeeed", "@signal.stats q=WheelSpeed"},
        {"모터 온도 최대값", "@signal.stats q=MotorTemp"},
        {"show the last three frames on bus 2", "@log.frames bus=2 limit=3 order=last"},
        {"프레임 20개 보여줘", "@log.frames limit=20"},
        {"frames of 0x01a0", "@log.frames id=0x1A0 limit=5"},
        {"frames of 0xZ", "@log.frames limit=5"},
        {"what about Foo_Bar frames", "@dbc.signals q=Foo_Bar limit=20"},
        {"ID CAN Bus bus2 frame", "@log.frames limit=5"},
        {"bus2 frame", "@log.frames bus=2 limit=5"},
        {"브레이크 눌림 구간", "@signal.threshold q=BrakePressed op=== value=1"},
        {"latest EngineSpeed on bus 1 between 10 and 20", "@signal.latest q=EngineSpeed bus=1"},
        {"minimum and latest value of EngineSpeed", "@signal.stats q=EngineSpeed"},
        {"when EngineSpeed changed", "@signal.transitions q=EngineSpeed"},
        {"summary of bus messages", "@log.ids limit=500"},
        {"EngineData analysis of the log", "@signal.transitions msg=EngineData limit=100"},
        {"signal units in EngineData", "@dbc.signals msg=EngineData limit=100"},
        {"hello there", "@signal.stats q=WheelSpeed"},
        {"prose", "@signal.stats q=WheelSpeed"},
    };
    for (const auto& [request, expected] : cases) EXPECT_EQ(infer_commands_from_request(request, evidence, planner), expected) << request;
    // Planner text without a command is returned untouched.
    EXPECT_EQ(infer_commands_from_request("anything", evidence, "plain prose"), "plain prose");
    // The signal named in the request replaces the planner's q, while the planner's operator and
    // value survive, with the exponent written out.
    EXPECT_EQ(infer_commands_from_request("EngineSpeed interval", evidence, "@signal.threshold q=x op=> value=4e-7"),
              "@signal.threshold q=EngineSpeed op=> value=0.0000004");
    // The time window in the request becomes start and end, in seconds.
    EXPECT_EQ(infer_commands_from_request("EngineSpeed duration between 1.5 and 3", evidence, "@signal.threshold op=>= value=9"),
              "@signal.threshold q=EngineSpeed op=>= value=9 start=1.5s end=3s");
    // The planner gave no operator or value, so there is no complete threshold to rewrite and the
    // line stays as it was.
    EXPECT_EQ(infer_commands_from_request("EngineSpeed duration", evidence, "@signal.threshold q=x"), "@signal.threshold q=x");

    // The first mention of bus decides. It is followed by voltage and not a number, so the later
    // bus 2 is not considered.
    EXPECT_EQ(bus_number_in_text("bus voltage on bus 2"), std::nullopt);
    EXPECT_EQ(bus_number_in_text("BUS2"), 2);
    EXPECT_EQ(parse_time_window("between 5 and"), std::nullopt);
    // A window needs both ends in a recognized form; the same numbers with both Korean suffixes
    // attached are accepted on the next line.
    EXPECT_EQ(parse_time_window("10 초부터 20"), std::nullopt);
    // Times are returned in microseconds, so 10 s becomes 10'000'000.
    EXPECT_EQ(parse_time_window("10초부터 20초까지"), (std::pair<std::uint64_t, std::uint64_t>{10'000'000, 20'000'000}));
    // Three edits: k to s, e to i, and a g added at the end.
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3U);
    // Names are split into words at case changes and underscores, and related forms count: engine
    // and speedy give EngineSpeedRPM a score of 2, and temperature gives Motor_Temp 1. ABSActive
    // shares no word and is left out instead of scoring 0.
    const auto overlap = signal_word_overlap({"EngineSpeedRPM", "ABSActive", "Motor_Temp"}, {"engine", "speedy", "temperature"});
    EXPECT_EQ(overlap, (std::vector<std::pair<std::uint64_t, std::string>>{{2, "EngineSpeedRPM"}, {1, "Motor_Temp"}}));
}

TEST(ThresholdGuard, ComparisonsInTheRequest) {
    struct Case {
        std::string_view request;
        std::string_view command;
        ThresholdGuardStatus status;
        std::string_view result;
        // True when the returned text differs from the input, even if the operator was already
        // right: the last case only has its extra blanks removed and still counts as corrected.
        bool corrected = false;
    };
    // The guard changes an operator only on a clear comparison. Above or below names both
    // directions and is ambiguous, whereas greater than or equal to is read as the single operator
    // >=. Words that merely contain a comparison do not count: over and under inside overall
    // understanding, or the Korean for at least inside the word for strange. An equality operator,
    // a value of nan and a command text of more than one line are left alone.
    const Case cases[] = {
        {"speed at least 100", "@signal.threshold q=VehicleSpeed op=> value=100", ThresholdGuardStatus::Applied,
         "@signal.threshold q=VehicleSpeed op=>= value=100", true},
        {"speed at least 100", "@signal.threshold q=VehicleSpeed op=>= value=100", ThresholdGuardStatus::Applied,
         "@signal.threshold q=VehicleSpeed op=>= value=100", false},
        {"above or below 5", "@signal.threshold q=X op=> value=5", ThresholdGuardStatus::Ambiguous, "@signal.threshold q=X op=> value=5"},
        {"greater than or equal to 5", "@signal.threshold q=X op=< value=5", ThresholdGuardStatus::Applied,
         "@signal.threshold q=X op=>= value=5", true},
        {"이상한 값", "@signal.threshold q=X op=< value=5", ThresholdGuardStatus::Unchanged, "@signal.threshold q=X op=< value=5"},
        {"100 이상", "@signal.threshold q=X op=< value=100", ThresholdGuardStatus::Applied, "@signal.threshold q=X op=>= value=100", true},
        {"overall understanding", "@signal.threshold q=X op=< value=1", ThresholdGuardStatus::Unchanged, "@signal.threshold q=X op=< value=1"},
        {"speed -> 5", "@signal.threshold q=X op=< value=5", ThresholdGuardStatus::Applied, "@signal.threshold q=X op=> value=5", true},
        {"ÜBER alles under 3", "@signal.threshold q=X op=> value=3", ThresholdGuardStatus::Applied, "@signal.threshold q=X op=< value=3", true},
        {"速度が100以上", "@signal.threshold q=X op=< value=100", ThresholdGuardStatus::Applied, "@signal.threshold q=X op=>= value=100", true},
        {"below 5", "@signal.threshold q=X op=== value=5", ThresholdGuardStatus::Unchanged, "@signal.threshold q=X op=== value=5"},
        {"below 5", "@signal.threshold q=X op=> value=nan", ThresholdGuardStatus::Unchanged, "@signal.threshold q=X op=> value=nan"},
        {"below 5", "@ping\n@signal.threshold q=X op=> value=5", ThresholdGuardStatus::Unchanged, "@ping\n@signal.threshold q=X op=> value=5"},
        {"below 5", "@signal.threshold  q=X   op=<  value=5", ThresholdGuardStatus::Applied, "@signal.threshold q=X op=< value=5", true},
    };
    for (const Case& c : cases) {
        const ThresholdGuardResult result = guard_threshold_comparison(c.request, c.command);
        EXPECT_EQ(result.status, c.status) << c.request;
        EXPECT_EQ(result.commands, c.result) << c.request;
        EXPECT_EQ(result.corrected, c.corrected) << c.request;
    }
    // Three of the four signals carry states, so the same evidence serves both the numeric and the
    // state rules.
    const std::string evidence = "- Bus 1 0x1 M: signals=[BrakePressed {0 = Released; 1 = Pressed}, VehicleSpeed, Position "
                                 "{0 = Front; 2 = Rear}, Lamp {0 = Off; 2 = On}]";
    // No comparison is given, so a signal with states gets an equality test, here for value 1,
    // which is Pressed.
    EXPECT_EQ(infer_threshold_command("브레이크 구간", evidence), "@signal.threshold q=BrakePressed op== value=1");
    EXPECT_EQ(infer_threshold_command("VehicleSpeed below 80", evidence), "@signal.threshold q=VehicleSpeed op=< value=80");
    // Numbers belonging to the bus and the time window are passed over, so the value is 80 and not
    // 2, 5 or 9.
    EXPECT_EQ(infer_threshold_command("bus 2 VehicleSpeed below 80 between 5 and 9", evidence),
              "@signal.threshold q=VehicleSpeed op=< value=80");
    // The digits of the ID are not mistaken for the value either.
    EXPECT_EQ(infer_threshold_command("VehicleSpeed of 0x1A0 over 7", evidence), "@signal.threshold q=VehicleSpeed op=> value=7");
    // An explicit comparison with a number wins over the signal's states.
    EXPECT_EQ(infer_threshold_command("Position above 3", evidence), "@signal.threshold q=Position op=> value=3");
    EXPECT_EQ(infer_threshold_command("Position ٣", evidence), "@signal.threshold q=Position op=>= value=٣");
    EXPECT_EQ(infer_threshold_command("Lamp", evidence), "@signal.threshold q=Lamp op== value=1");
    EXPECT_EQ(infer_threshold_command("nothing named", evidence), std::nullopt);
    EXPECT_EQ(infer_threshold_command("VehicleSpeed", "no rows"), std::nullopt);
    // Validation is needed only when both conditions hold: the signal has named states and the
    // operator tests equality. The next two lines break one condition each.
    EXPECT_TRUE(needs_discrete_state_validation("@signal.threshold q=BrakePressed op=== value=1", evidence));
    EXPECT_FALSE(needs_discrete_state_validation("@signal.threshold q=VehicleSpeed op=== value=1", evidence));
    EXPECT_FALSE(needs_discrete_state_validation("@signal.threshold q=BrakePressed op=>= value=1", evidence));
}

TEST(ThresholdSentence, AnswersFromTheBlockThatGivesTheFigures) {
    const std::string evidence = real_evidence();
    EXPECT_EQ(describe_threshold_evidence("when was it fast?", evidence),
              "`Bus 1 0x1A0 EngineData.VehicleSpeed` satisfies `> 60 km/h` in 1 interval(s), totaling 2.000000 seconds.\n\n"
              "- 1.000000s..3.000000s duration=2.000000s [Go to 1.000000s](narvo://log.go/1.000000)");
    // A Korean request changes the sentence and the link label, but the figures and the link
    // target stay the same.
    EXPECT_EQ(describe_threshold_evidence("속도 구간", evidence),
              "`Bus 1 0x1A0 EngineData.VehicleSpeed`에서 조건(`> 60 km/h`)을 만족하는 구간은 총 1개이며, 합계 2.000000초입니다.\n\n"
              "- 1.000000s..3.000000s duration=2.000000s [이동 1.000000s](narvo://log.go/1.000000)");
    StubHost host;
    host.load_default_dbcs();
    // A single frame whose engine speed stays under 3000 rpm gives a successful threshold block
    // with no intervals.
    host.add(frame_at(1'000'000, 0x1A0, {0, 0, 0, 10}));
    // The VehicleSpeed block with its interval comes first and the empty EngineSpeed block last,
    // so the answers below show that the last block decides.
    const std::string two = evidence + "\n\n" + run_command_lines(host, "@signal.threshold q=EngineSpeed op=>= value=3000").text;
    EXPECT_EQ(describe_threshold_evidence("x", two),
              "No intervals in `Bus 1 0x1A0 EngineData.EngineSpeed` satisfy the condition `>= 3000 rpm`.");
    EXPECT_EQ(describe_threshold_evidence("엔진 구간", two),
              "`Bus 1 0x1A0 EngineData.EngineSpeed`에서 조건(`>= 3000 rpm`)을 만족하는 구간은 없습니다.");
    // A failed command after the threshold block does not stop the answer, but a successful result
    // of another command does, as the next line shows with @ping.
    EXPECT_EQ(describe_threshold_evidence("x", two + "\n\n[tool_error]\ncommand: @x\nmessage: y").has_value(), true);
    EXPECT_EQ(describe_threshold_evidence("x", two + "\n\n" + run_command_lines(host, "@ping").text), std::nullopt);
    EXPECT_EQ(describe_threshold_evidence("x", run_command_lines(host, "@signal.threshold q=speed op=> value=1").text), std::nullopt);
    // Two ok threshold blocks: the answer takes the figures and the rows of the last one only.
    StubHost rows_host;
    rows_host.load_default_dbcs();
    // Frames one second apart alternate between 0x10 and 0x20 in the second byte, which moves the
    // engine speed across 5000 rpm. High frames fall at 1, 3 and 5 s, but nothing follows the last
    // one, which fits the two intervals expected.
    for (std::uint64_t i = 0; i < 6; ++i) rows_host.add(frame_at(i * 1'000'000, 0x1A0, {0, static_cast<std::uint8_t>(i % 2 ? 0x20 : 0x10)}));
    const std::string later = run_command_lines(rows_host, "@signal.threshold q=EngineSpeed op=>= value=5000").text;
    const std::optional<std::string> last = describe_threshold_evidence("x", evidence + "\n\n" + later);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->starts_with("`Bus 1 0x1A0 EngineData.EngineSpeed` satisfies `>= 5000 rpm` in 2 interval(s)")) << *last;
    EXPECT_EQ(last->find("VehicleSpeed"), std::string::npos) << *last;
    // Three line breaks: two between the sentence and the list, and one between the two rows. Rows
    // from the earlier block would raise the count.
    EXPECT_EQ(std::count(last->begin(), last->end(), '\n'), 3) << *last;
    // Each label in a line is translated, not just the first, and the link targets are kept.
    EXPECT_EQ(localize_link_labels({"[Go to 1s](x) [Go to 2s](y)"}), std::vector<std::string>{"[이동 1s](x) [이동 2s](y)"});
}

}  // namespace
}  // namespace narvo
