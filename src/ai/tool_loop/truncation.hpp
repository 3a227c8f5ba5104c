#pragma once

// Keeps tool output bounded: one block cut to its command's row budget, every
// block of a text cut, and the round memory text of the tool loop.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// One past round of the tool loop.
struct ToolRound {
    std::string commands;
    std::string results;
};

std::string truncate_tool_rows(std::string_view text);
// Each "[tool_result]" or "[tool_error]" block of a text cut on its own,
// the blocks joined by one empty line.
std::string truncate_tool_blocks(std::string_view text);
std::string compact_tool_results(std::string_view text);
std::string build_round_memory_text(const std::vector<ToolRound>& past_rounds, std::string_view active_commands,
                                    std::string_view new_results, std::uint64_t round_number);

}  // namespace narvo
