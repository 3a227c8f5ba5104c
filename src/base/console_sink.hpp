#pragma once

// Where a feature writes user-facing messages: the window's console list,
// borrowed for a call.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/console_line.hpp"

namespace narvo {

// Keeps the newest max(max_lines, 1) lines, dropping the oldest in one step,
// and lowers the scroll line by the number dropped (not below 0). Returns the
// number dropped.
std::size_t apply_console_bound(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, std::uint64_t max_lines);

struct ConsoleSink {
    std::vector<ConsoleEntry>& lines;
    std::uint64_t& seen;  // lines acknowledged with the notification bell
    std::uint64_t max_lines;

    // Appends one line stamped with the local time now and keeps the list
    // within its bound. Window thread only; workers report through their channels.
    void push(ConsoleLevel level, std::string_view text) const;
    // The same with a given time text (script log records bring their own).
    void push_at(ConsoleLevel level, std::string_view text, std::string time) const;
    void operator()(ConsoleLevel level, std::string_view text) const { push(level, text); }
};

}  // namespace narvo
