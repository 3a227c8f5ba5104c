/*
 * Checks how results and model text become the answer a user reads. Result text is parsed into
 * blocks, and blocks of plain data queries are rendered as tables without the model's wording.
 * Model text is instead cleaned of tool markers and repeated sentences, or replaced by a refusal.
 * The prompt is passed along because its language, Korean or English, selects the fixed phrases.
 */
#include "ai/answer_text.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// One row has a leading dash and one has not, to show that rendering gives both exactly one.
constexpr std::string_view kLogIdsResults =
    "[tool_result]\ncommand: log.ids\nstatus: ok\nrow_count: 2\nrows:\nbus=1 id=0x100 frames=10\n- bus=1 id=0x200 frames=3\n";

TEST(ResultTables, AnswerPlainDataQueriesInThePromptsLanguage) {
    // Text before the first block is dropped, and the status and row_count lines do not become
    // rows.
    const auto blocks = parse_result_blocks(std::string("stray line\n") + std::string(kLogIdsResults));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (ResultBlock{"log.ids", {"bus=1 id=0x100 frames=10", "- bus=1 id=0x200 frames=3"}}));
    EXPECT_EQ(verified_result_tables(blocks, "which ids?"),
              "Here are the verified log/DBC query results.\n\n**CAN IDs and frame counts by bus**\n"
              "- bus=1 id=0x100 frames=10\n- bus=1 id=0x200 frames=3");
    EXPECT_EQ(verified_result_tables(blocks, "어떤 ID?"),
              "검증된 로그/DBC 조회 결과입니다.\n\n**Bus별 CAN ID와 프레임 수**\n- bus=1 id=0x100 frames=10\n- bus=1 id=0x200 frames=3");

    // A block may start at its command line without a marker, and the line holding only a carriage
    // return is no row. The second block has no "rows:" line, yet v=1 still counts as one.
    const auto empty = parse_result_blocks("command: dbc.signals\nstatus: ok\nrows:\n\r\n[tool_result]\ncommand: signal.latest\nv=1");
    EXPECT_EQ(verified_result_tables(empty, "q"),
              "Here are the verified log/DBC query results.\n\n**DBC signals**\n- No matching results\n\n"
              "**Final signal value**\n- v=1");
    // A single command outside the plain data queries withholds the tables for all blocks,
    // including the log.ids one.
    EXPECT_EQ(verified_result_tables(parse_result_blocks("command: log.ids\na\ncommand: signal.threshold\nb"), "q"),
              std::nullopt);
    EXPECT_EQ(verified_result_tables({}, "q"), std::nullopt);
}

TEST(ResultTables, EachPlainDataQueryHasItsHeadingInBothLanguages) {
    struct Case {
        std::string_view command;
        std::string_view english;
        std::string_view korean;
    };
    const Case cases[] = {
        {"log.ids", "CAN IDs and frame counts by bus", "Bus별 CAN ID와 프레임 수"},
        {"log.frames", "CAN frames", "CAN 프레임"},
        {"log_summary", "Log summary", "로그 요약"},
        {"dbc.signals", "DBC signals", "DBC 시그널"},
        {"signal.stats", "Signal statistics", "시그널 통계"},
        {"signal.latest", "Final signal value", "마지막 시그널 값"},
        {"signal.transitions", "Signal state transitions in the log", "실제 로그의 시그널 상태 전이"},
    };
    for (const Case& c : cases) {
        const auto blocks = parse_result_blocks("command: " + std::string(c.command) + "\nrow");
        EXPECT_EQ(verified_result_tables(blocks, "show it"),
                  "Here are the verified log/DBC query results.\n\n**" + std::string(c.english) + "**\n- row")
            << c.command;
        EXPECT_EQ(verified_result_tables(blocks, "보여줘"),
                  "검증된 로그/DBC 조회 결과입니다.\n\n**" + std::string(c.korean) + "**\n- row")
            << c.command;
    }
}

TEST(CleanUpAnswer, ReplacesToolOutputAndCutsRepetition) {
    // A tool marker anywhere in the answer replaces the whole text, not just the marker.
    EXPECT_EQ(clean_up_answer("See [tool_error] here", "why?"),
              "The tool data was retrieved, but the local AI did not complete a user-facing explanation. You can copy the "
              "internal result from Work details. Please retry with a slightly more specific question.");
    EXPECT_TRUE(clean_up_answer("[retrieved_context]", "왜?").starts_with("도구 데이터는 확인했지만"));

    const std::string sentence = "The engine speed stays at 800 rpm.";  // 34 characters
    // Two occurrences stay; the third is cut together with everything after it, and the notice
    // takes its place.
    EXPECT_EQ(clean_up_answer("Intro\n" + sentence + "\n" + sentence + "\n\n" + sentence + "\n" + sentence + "<narvo_final/>", "q"),
              "Intro\n" + sentence + "\n" + sentence +
                  "\n\nRepeated AI output was detected, so the remaining text was omitted.");
    // List and heading marks, letter case and runs of spaces are ignored when sentences are
    // compared, so the third line counts as a third occurrence.
    EXPECT_EQ(clean_up_answer("- " + sentence + "\n## " + sentence + "\n*   THE ENGINE   speed stays at 800 RPM.", "엔진"),
              "- " + sentence + "\n## " + sentence + "\n\nAI 응답에서 반복 문장이 감지되어 이후 내용은 생략했습니다.");
    // Four equal separator lines are more than the two allowed for a sentence, but table rules are
    // not counted as repetition.
    const std::string table = "|---|---|\n|---|---|\n|---|---|\n|---|---|";
    EXPECT_EQ(clean_up_answer(table, "q"), table);
}

TEST(ToolBlockRefusal, RefusesOnlyAReportThatStartsTheText) {
    EXPECT_EQ(tool_block_refusal("[tool_blocked]\nx", "전송해"),
              "AI가 자동 실행할 수 없는 제어 명령을 요청해 안전을 위해 중단했습니다. 상태를 변경하는 명령은 사용자가 직접 "
              "검토한 뒤 실행해야 합니다.");
    EXPECT_TRUE(tool_block_refusal("[tool_blocked]", "send").starts_with("Narvo stopped the request because"));
    // A marker later in the text is no report: the text stays and only the closing tag and the
    // space before it go.
    EXPECT_EQ(tool_block_refusal("I saw [tool_blocked] once. <narvo_final/>", "q"), "I saw [tool_blocked] once.");
}

}  // namespace
}  // namespace narvo
