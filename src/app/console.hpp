#pragma once

// The console: the window's one list of user-facing messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/types_console_level.hpp"

namespace narvo {

class AnalyzerApp;

struct ConsoleEntry {
    std::string time;  // local wall-clock time "%H:%M:%S"
    std::string text;
    ConsoleLevel level = ConsoleLevel::Normal;
    friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

inline constexpr std::uint64_t kDefaultConsoleMaxLines = 1000;

// Appends one line stamped with the local time now and keeps the list within
// its bound. Window thread only; workers report through their channels.
void push_console_line(AnalyzerApp& app, ConsoleLevel level, std::string_view text);
// The same with a given time text (script log records bring their own).
void push_console_line_at(AnalyzerApp& app, ConsoleLevel level, std::string_view text, std::string time);

// Keeps the newest max(max_lines, 1) lines, dropping the oldest in one step,
// and lowers the scroll line by the number dropped (not below 0). Returns the
// number dropped.
std::size_t apply_console_bound(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, std::uint64_t max_lines);

// Before the Console tab draws: a maximum of 0 becomes 1 in the record, and
// the list is brought within the maximum (which the user may have lowered).
void bound_console_for_view(AnalyzerApp& app);

}  // namespace narvo
