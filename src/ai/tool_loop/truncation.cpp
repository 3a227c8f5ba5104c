/*
 * Shortens tool output before it goes back to the model. split_blocks cuts a text at its marker
 * lines, and truncate_tool_rows shortens each block according to the command it names, leaving a
 * note with the number of lines dropped. build_round_memory_text puts the commands and shortened
 * results of the rounds into one text. The inner functions pass views into the input, so that text
 * must outlive them; the public ones return strings of their own.
 */
#include "ai/tool_loop/truncation.hpp"

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/syntax.hpp"

namespace narvo {
namespace {

constexpr std::size_t kUncutLines = 12;
constexpr std::size_t kKeptLinesWithoutRows = 6;

// The number of lines kept after "rows:". An unlisted command, or a block without a command line,
// gets 3, so a new command with long output needs an entry here.
std::size_t rows_kept(std::string_view command) {
    if (command == "log.frames") return 20;
    if (command == "signal.stats" || command == "dbc.signals") return 80;
    if (command == "signal.tree") return 120;
    if (command == "signal.threshold") return 50;
    return 3;
}

std::string join(const std::vector<std::string_view>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

bool is_marker(std::string_view line) {
    const std::string_view trimmed = trim_unicode(line);
    return trimmed == "[tool_result]" || trimmed == "[tool_error]";
}

// The text cut before every "[tool_result]" or "[tool_error]" line.
std::vector<std::vector<std::string_view>> split_blocks(std::string_view text) {
    std::vector<std::vector<std::string_view>> blocks;
    for (std::string_view line : split_text_lines(text)) {
        // Lines before the first marker form a block of their own, so no text is lost.
        if (blocks.empty() || is_marker(line)) blocks.emplace_back();
        blocks.back().push_back(line);
    }
    return blocks;
}

}  // namespace

std::string truncate_tool_rows(std::string_view text) {
    const std::vector<std::string_view> lines = split_text_lines(text);
    // Twelve lines or fewer are returned whole, even when their rows exceed the budget of the
    // command.
    if (lines.size() <= kUncutLines) return std::string(text);
    const bool has_result = std::any_of(lines.begin(), lines.end(),
                                        [](std::string_view line) { return trim_unicode(line) == "[tool_result]"; });
    if (!has_result) {
        return join(lines, kKeptLinesWithoutRows) +
               fmt::format("\n... ({} lines omitted to save token costs)", lines.size() - kKeptLinesWithoutRows);
    }
    const auto rows_line =
        std::find_if(lines.begin(), lines.end(), [](std::string_view line) { return trim_unicode(line) == "rows:"; });
    if (rows_line == lines.end()) return std::string(text);
    std::string_view command;
    for (std::string_view line : lines) {
        const std::string_view trimmed = trim_unicode(line);
        if (trimmed.size() > 8 && trimmed.starts_with("command: ")) {
            command = trimmed.substr(9);
            break;
        }
    }
    // Every line after "rows:" counts as a row. In a signal.threshold block of 70 lines with
    // "rows:" as the eighth, header is 8 and rows is 62; 50 are kept and the note reports 12
    // omitted.
    const std::size_t header = static_cast<std::size_t>(rows_line - lines.begin()) + 1;
    const std::size_t rows = lines.size() - header;
    const std::size_t kept = rows_kept(command);
    if (rows <= kept) return std::string(text);
    return join(lines, header + kept) + fmt::format("\n- ... ({} more rows omitted to save token costs)", rows - kept);
}

std::string truncate_tool_blocks(std::string_view text) {
    std::string out;
    for (std::vector<std::string_view>& block : split_blocks(text)) {
        while (block.size() > 1 && is_blank(block.back())) block.pop_back();
        // Blank lines at the end of the block have been removed by now. They would count as rows
        // and add to the number reported as omitted.
        if (!out.empty()) out += "\n\n";
        out += truncate_tool_rows(join(block, block.size()));
    }
    return out;
}

// Unlike truncate_tool_blocks, this keeps the blank lines at the end of a block.
std::string compact_tool_results(std::string_view text) {
    const std::vector<std::vector<std::string_view>> blocks = split_blocks(text);
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += truncate_tool_rows(join(blocks[i], blocks[i].size()));
    }
    return out;
}

std::string build_round_memory_text(const std::vector<ToolRound>& past_rounds, std::string_view active_commands,
                                    std::string_view new_results, std::uint64_t round_number) {
    std::string text = "PERSISTENT ROUND MEMORY:";
    // Past rounds are numbered from 1 by position, while the active round carries the number the
    // caller gives. Commands are written in full; only results are shortened.
    for (std::size_t i = 0; i < past_rounds.size(); ++i) {
        text += fmt::format("\n[Round {}]\nRequested commands:\n{}\n\nResults:\n{}\n", i + 1, past_rounds[i].commands,
                            compact_tool_results(past_rounds[i].results));
    }
    text += fmt::format("\n\n[Active round {}]\nRequested commands:\n{}\n\nNew command results:\n{}", round_number,
                        active_commands, compact_tool_results(new_results));
    return text;
}

}  // namespace narvo
