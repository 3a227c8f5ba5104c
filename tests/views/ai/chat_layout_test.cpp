/*
 * Checks the size and text rules of the AI chat view as plain functions, with no window or frame
 * drawn. Several tests walk a table of inputs with expected results and print the input on
 * failure, so a broken row names itself. Drafts turn into row counts and heights, and message text
 * into lines and then into pieces that are either shown as written or carry a command.
 */
#include "views/ai/chat_layout.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(PromptAreaSize, RowsVisibleRowsAndHeightsFollowTheDraft) {
    struct Case {
        std::string draft;
        float width;
        int rows, visible;
        float input, area;
    };
    // The input height is 16 a row plus 2: 1 row gives 18, 2 give 34, 3 give 50. An empty draft
    // has 0 rows yet is drawn as 1, and five lines count 5 rows but show 3. A final line feed
    // opens a row, and a carriage return before it adds none.
    const Case cases[] = {
        {"", 600, 0, 1, 18, 32},
        {"short", 600, 1, 1, 18, 32},
        {"one\ntwo", 600, 2, 2, 34, 52},
        {"one\r\ntwo", 600, 2, 2, 34, 52},
        {"one\n", 600, 2, 2, 34, 52},
        {"a\nb\nc", 600, 3, 3, 50, 85},
        {"a\nb\nc\nd\ne", 600, 5, 3, 50, 85},
        {std::string(24, 'x'), 100, 2, 2, 34, 52},  // 24 characters a row at the minimum width
        {std::string(23, 'x'), 100, 1, 1, 18, 32},
    };
    for (const Case& c : cases) {
        const PromptAreaSize size = estimate_prompt_area(c.draft, c.width);
        EXPECT_EQ(size.rows, c.rows) << c.draft;
        EXPECT_EQ(size.visible_rows, c.visible) << c.draft;
        EXPECT_FLOAT_EQ(size.input_height, c.input) << c.draft;
        EXPECT_FLOAT_EQ(size.area_height, c.area) << c.draft;
    }
    EXPECT_EQ(estimate_prompt_area("", 100).characters_per_row, 24);
    EXPECT_EQ(estimate_prompt_area("", 400).characters_per_row, 38);
    // Characters are code points: 38 Hangul syllables fill one row of a 400 wide bar and start a second.
    std::string hangul;
    for (int i = 0; i < 38; ++i) hangul += "한";
    // A count of bytes would differ: each syllable takes 3 bytes in UTF-8, so 114 / 38 + 1 would
    // be 4 rows, not 38 / 38 + 1 = 2.
    EXPECT_EQ(estimate_prompt_area(hangul, 400).rows, 2);
}

TEST(AiModeLabel, LocalIgnoresRedactionExternalShowsIt) {
    EXPECT_EQ(ai_mode_label(AiProvider::Local, true).label, "Local processing");
    EXPECT_EQ(ai_mode_label(AiProvider::Local, false).label, "Local processing");
    EXPECT_EQ(ai_mode_label(AiProvider::Claude, true).label, "External · frame bytes redacted");
    EXPECT_EQ(ai_mode_label(AiProvider::Custom, false).label, "External · full context");
}

TEST(PendingProgressText, PhasesChangeEvery2Point8SecondsAndStopAtTheLast) {
    // A boundary belongs to the later phase: 2.79 still gives the first text, 2.8 the second. A
    // negative time counts as the start.
    const std::pair<float, const char*> phases[] = {
        {0.0f, "Understanding your request"}, {2.79f, "Understanding your request"},
        {2.8f, "Reviewing available context"}, {5.6f, "Connecting relevant details"},
        {8.4f, "Preparing a response"},        {9000.0f, "Preparing a response"},
        {-3.0f, "Understanding your request"},
    };
    for (const auto& [seconds, text] : phases) {
        // These three messages say nothing of their own, so the clock picks the text. The third
        // shows that only the first line counts, with its blanks and carriage return cut off.
        EXPECT_EQ(pending_progress_text("", seconds), text) << seconds;
        EXPECT_EQ(pending_progress_text("Thinking...", seconds), text) << seconds;
        EXPECT_EQ(pending_progress_text("  Understanding your request \r\nmore", seconds), text) << seconds;
    }
    EXPECT_EQ(pending_progress_text(" Running log.ids \r\nsecond", 9.0f), "Running log.ids");
}

TEST(WorkDetailsText, CopyAllJoinsTheHeadingAndEachStep) {
    const std::vector<WorkDetail> steps{{"Ids", "@log.ids", "0x1A0"}, {"Stats", "@signal.stats", "min 1"}};
    EXPECT_EQ(work_details_text(steps),
              "Work details (2)\n\nStep 1: Ids\nCommand:\n@log.ids\n\nOutput:\n0x1A0\n\n"
              "Step 2: Stats\nCommand:\n@signal.stats\n\nOutput:\nmin 1");
}

TEST(WorkDetailsText, ABlockShowsItsLinesFromTwoToTwelveRows) {
    // A trailing line feed starts no further row here, so "a\nb\n" is 2 rows. Eleven feeds and an
    // x make 12 lines and fit exactly; twelve feeds make 13, which are cut to 12.
    const std::pair<std::string, int> cases[] = {
        {"", 2},      {"one", 2},   {"a\nb\nc", 3},          {"a\nb\nc\n", 3},
        {"\n\n\n", 3}, {"a\nb\n", 2}, {std::string(11, '\n') + "x", 12}, {std::string(12, '\n') + "x", 12},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(work_detail_block_rows(text), rows) << text.size();
}

TEST(SplitChatLine, TimeLinksBecomeCommandsEverythingElseStaysLiteral) {
    struct Piece {
        std::string text;
        std::optional<std::string> command;
    };
    struct Case {
        std::string line;
        std::vector<Piece> pieces;
    };
    // The time is copied as written, the s included, but one with seven decimals leaves the link
    // as plain text. A bracket that begins no link still starts a piece of its own, which is why
    // "a [b without close" gives two.
    const Case cases[] = {
        {"see [go](narvo://log.go/12.5) now", {{"see ", {}}, {"go", "@log.go=12.5"}, {" now", {}}}},
        {"[go](narvo://log.go/12.5s)", {{"go", "@log.go=12.5s"}}},
        {"[](narvo://log.go/1)", {{"", "@log.go=1"}}},
        {"[a](narvo://log.go/1)[b](narvo://log.go/2)", {{"a", "@log.go=1"}, {"b", "@log.go=2"}}},
        {"[x](narvo://log.go/abc)", {{"[x](narvo://log.go/abc)", {}}}},
        {"[x](narvo://log.go/1.1234567)", {{"[x](narvo://log.go/1.1234567)", {}}}},
        {"[x](https://log.go/1)", {{"[x](https://log.go/1)", {}}}},
        {"a [b without close", {{"a ", {}}, {"[b without close", {}}}},
        {"[b](no paren", {{"[b](no paren", {}}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::vector<ChatLinePiece> pieces = split_chat_line(c.line);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.line;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].text, c.pieces[i].text) << c.line;
            EXPECT_EQ(pieces[i].command, c.pieces[i].command) << c.line;
        }
    }
    EXPECT_EQ(chat_link_hover("@log.go=12.5"), "Execute @log.go=12.5");
}

TEST(MessageLines, EveryLineFeedStartsALineEmptyOnesIncluded) {
    EXPECT_EQ(message_lines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b", ""}));
    // An empty message is still one empty line, whereas split_chat_line gives no piece for an
    // empty line.
    EXPECT_EQ(message_lines(""), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(EndpointWarning, HostedProvidersWarnForPlainHttpToAnotherComputer) {
    struct Case {
        AiProvider provider;
        const char* endpoint;
        bool warns;
    };
    // The host is compared whole, so localhost.example.com is another computer. The ftp row warns
    // too, so the rule is not about http alone.
    const Case cases[] = {
        {AiProvider::ChatGpt, "https://api.example.com/v1", false},
        {AiProvider::ChatGpt, "http://api.example.com/v1", true},
        {AiProvider::Custom, "http://127.0.0.1:8080/v1", false},
        {AiProvider::Custom, "http://localhost/v1", false},
        {AiProvider::Custom, "http://localhost.example.com/v1", true},
        {AiProvider::Custom, "ftp://host", true},
        {AiProvider::Local, "http://10.0.0.1/v1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(endpoint_needs_https_warning(c.provider, c.endpoint), c.warns) << c.endpoint;
}

}  // namespace
}  // namespace narvo
