#pragma once

// The plain-text blocks through which command results reach the AI and the
// user: "[tool_result]" and "[tool_error]" blocks, lines joined by "\n",
// blocks of one run by "\n\n".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/outcome.hpp"

namespace narvo {

std::string format_tool_result(const CommandOutcome& outcome);
std::string format_tool_error(std::string_view command, std::string_view message,
                              std::optional<std::string_view> hint = std::nullopt);
// "[tool_result]", "command: ", the status line, "row_count: ", the extra
// lines, "rows:" and "- " rows (or "- " + the empty text).
std::string format_row_block(std::string_view command, std::optional<std::string_view> status_line,
                             const std::vector<std::string>& extra_lines, const std::vector<std::string>& rows,
                             std::string_view empty_text);
// "[Go to {s}s](narvo://log.go/{s})".
std::string format_log_link(std::uint64_t timestamp_us);
// The description list_cmd prints for a command name.
std::string_view command_description(std::string_view name);

}  // namespace narvo
