#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace narvo {

// The longest line handed on: far longer than any frame, event or header line.
inline constexpr std::size_t kMaxTextLogLineBytes = 1024 * 1024;

struct TextLinesReport {
    // Lines longer than kMaxTextLogLineBytes: skipped whole, never held in memory.
    std::uint64_t overlong_lines = 0;
};

// Reads a text file line by line through a 2 MiB buffer that never grows: lines
// end at LF, a CR before the LF is dropped, the last line needs no line end. Each
// line goes to `on_line`; a line with bytes that are not UTF-8 goes there with
// each invalid sequence replaced by U+FFFD and `repaired` set (a comment or header
// line reads on; a frame line no longer parses and is the caller's to count). A
// line longer than kMaxTextLogLineBytes is skipped and counted instead, so the
// memory the read takes stays the same whatever the file holds. Fails only when
// the file cannot be opened or read ("Cannot read {path}: {reason}"), or with the
// refusal of a file that is not a regular file (a FIFO or a device is never
// waited on or read).
// `keep_reading`, when given, is asked after each buffer with the bytes read
// so far; false ends the read there (a success: the caller knows why).
std::expected<TextLinesReport, std::string> read_text_log_lines(
    const std::filesystem::path& path, const std::function<void(std::string_view line, bool repaired)>& on_line,
    const std::function<bool(std::uint64_t bytes_read)>& keep_reading = {});

}  // namespace narvo
