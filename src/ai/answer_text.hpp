#pragma once

// The texts of a turn's answer that need no provider call: the clean-up of
// a model's answer (no tool output, no endless repetition), the refusal of a
// blocked control command, and the verified result tables built from the
// commands' results. English or Korean by the user's prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// One command's part of a results text.
struct ResultBlock {
    std::string command;
    std::vector<std::string> lines;
    friend bool operator==(const ResultBlock&, const ResultBlock&) = default;
};

// The blocks of a results text: each opens at "command: {name}" and ends at
// "[tool_result]", the next command or the end; bookkeeping lines ("rows:",
// "status: ok", "row_count:", ...) and empty lines are skipped.
std::vector<ResultBlock> parse_result_blocks(std::string_view results);

// The answer made of the blocks when every command is a plain data query
// (log.ids, log.frames, log_summary, dbc.signals, signal.stats,
// signal.latest, signal.transitions); nothing otherwise.
std::optional<std::string> verified_result_tables(const std::vector<ResultBlock>& blocks, std::string_view prompt);

// The marker removed; tool output replaced by the fallback text; cut after a
// long line's third occurrence with the repeated-output notice.
std::string clean_up_answer(std::string_view answer, std::string_view prompt);

// The refusal for a text that starts with "[tool_blocked]", else clean_up_answer.
std::string tool_block_refusal(std::string_view text, std::string_view prompt);

}  // namespace narvo
