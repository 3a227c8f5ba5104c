/*
 * Checks how long tool results are shortened and how the rounds of a tool loop are laid out as
 * text. Small lambdas build result blocks with a chosen number of rows, and the tests compare the
 * output with exact strings. Where blocks are joined, the expected text is partly built with
 * truncate_tool_rows itself, so those checks lean on the direct ones.
 */
#include "ai/tool_loop/truncation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(ToolTruncation, KeepsEachCommandsRowBudget) {
    // header counts the lines before "rows:", the two fixed ones included, so header 4 adds key2
    // and key3.
    const auto block = [](std::string_view command, int header, int rows) {
        std::string text = "[tool_result]\ncommand: " + std::string(command);
        for (int i = 2; i < header; ++i) text += fmt::format("\nkey{}: 1", i);
        text += "\nrows:";
        for (int i = 0; i < rows; ++i) text += fmt::format("\n- row {}", i);
        return text;
    };
    const std::string frames = truncate_tool_rows(block("log.frames", 4, 30));
    EXPECT_TRUE(frames.ends_with("- row 19\n- ... (10 more rows omitted to save token costs)"));
    EXPECT_TRUE(truncate_tool_rows(block("log.ids", 3, 9)).ends_with("- row 2\n- ... (6 more rows omitted to save token costs)"));
    // Three header lines, the "rows:" line and 8 rows make 12 lines and come back whole; with the
    // ninth row above, only 3 rows stay.
    EXPECT_EQ(truncate_tool_rows(block("log.ids", 3, 8)), block("log.ids", 3, 8));
    std::string help;
    for (int i = 0; i < 40; ++i) help += fmt::format("line {}\n", i);
    // Text without a result block keeps its first 6 lines, so 40 - 6 = 34 are omitted. The final
    // newline does not count as a line.
    EXPECT_EQ(truncate_tool_rows(help), "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\n... (34 lines omitted to save token costs)");
    std::string summary = "[tool_result]\ncommand: log_summary";
    for (int i = 0; i < 13; ++i) summary += "\nk: 1";
    EXPECT_EQ(truncate_tool_rows(summary), summary);
    const std::string two = block("health", 2, 5) + "\n\n" + block("signal.tree", 2, 5);
    EXPECT_EQ(compact_tool_results(two), truncate_tool_rows(block("health", 2, 5) + "\n") + "\n\n" + block("signal.tree", 2, 5));
    EXPECT_EQ(build_round_memory_text({}, "@ping", "x", 1),
              "PERSISTENT ROUND MEMORY:\n\n[Active round 1]\nRequested commands:\n@ping\n\nNew command results:\nx");
    EXPECT_EQ(build_round_memory_text({{"@a", "r"}}, "@b", "y", 2),
              "PERSISTENT ROUND MEMORY:\n[Round 1]\nRequested commands:\n@a\n\nResults:\nr\n\n\n[Active round 2]\nRequested "
              "commands:\n@b\n\nNew command results:\ny");
}

// Several "@" lines in one prompt: each result is cut on its own, so the
// second block is shown, not counted as rows of the first.
TEST(ToolTruncation, CutsEachBlockOfSeveralCommandsOnItsOwn) {
    const auto block = [](std::string_view command, int rows) {
        std::string text = "[tool_result]\ncommand: " + std::string(command) + "\nrows:";
        for (int i = 0; i < rows; ++i) text += fmt::format("\n- {} row {}", command, i);
        return text;
    };
    const std::string joined = block("log.ids", 20) + "\n\n" + block("log.frames", 30) + "\n\n" + block("log.ids", 2);
    EXPECT_EQ(truncate_tool_blocks(joined), truncate_tool_rows(block("log.ids", 20)) + "\n\n" +
                                                truncate_tool_rows(block("log.frames", 30)) + "\n\n" + block("log.ids", 2));
    // 3 of the 20 rows stay, so 17 are named as omitted before the blank line that ends the block.
    EXPECT_TRUE(truncate_tool_blocks(joined).starts_with(block("log.ids", 3) + "\n- ... (17 more rows omitted to save token costs)\n\n"));
    EXPECT_EQ(truncate_tool_blocks(block("log.frames", 30)), truncate_tool_rows(block("log.frames", 30)));
    std::string help;
    for (int i = 0; i < 40; ++i) help += fmt::format("line {}\n", i);
    EXPECT_EQ(truncate_tool_blocks(help), truncate_tool_rows(help.substr(0, help.size() - 1)));
}

}  // namespace
}  // namespace narvo
