#pragma once

#include <cstdint>
#include <vector>

#include "base/console_line.hpp"
#include "views/count_field.hpp"

namespace narvo {

struct ViewUiMetrics;

inline constexpr std::uint64_t kDefaultConsoleMaxLines = 1000;
// What "Max logs" accepts; typed values outside are brought into it.
inline constexpr CountRange kConsoleMaxLinesRange{50, 50000};

// Keeps the newest max(max_lines, 1) lines, dropping the oldest in one step,
// and lowers the scroll line by the number dropped (not below 0). Returns the
// number dropped.
std::size_t apply_console_bound(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, std::uint64_t max_lines);

// The Console tab's level filter choices, in menu order.
enum class ConsoleFilter : std::uint8_t { All = 0, Normal = 1, Warning = 2, Error = 3, Script = 4 };

bool console_filter_passes(ConsoleFilter filter, ConsoleLevel level);

// Draws one Console tab: the level filter, "Clear Log", "Max logs" and the
// lines (newest at the bottom, followed while scrolled to the end).
void console_view(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, ConsoleFilter& filter, std::uint64_t& max_lines,
                  const ViewUiMetrics& metrics);

}  // namespace narvo
