#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/console_sink.hpp"
#include "views/console/row_heights.hpp"
#include "views/count_field.hpp"

namespace narvo {

struct ViewUiMetrics;

inline constexpr std::uint64_t kDefaultConsoleMaxLines = 1000;
// What "Max logs" accepts; typed values outside are brought into it.
inline constexpr CountRange kConsoleMaxLinesRange{50, 50000};

// The Console tab's level filter choices, in menu order.
enum class ConsoleFilter : std::uint8_t { All = 0, Normal = 1, Warning = 2, Error = 3, Script = 4 };

bool console_filter_passes(ConsoleFilter filter, ConsoleLevel level);

// The toolbar's filter buttons: text, hover text and the filter chosen.
struct ConsoleFilterButton {
    const char* text;
    const char* hover;
    ConsoleFilter filter;
};
inline constexpr ConsoleFilterButton kConsoleFilterButtons[] = {
    {"A", "All", ConsoleFilter::All},           {"N", "Normal", ConsoleFilter::Normal},
    {"!", "Warning", ConsoleFilter::Warning},   {"\u00D7", "Error", ConsoleFilter::Error},
    {"{ }", "Script", ConsoleFilter::Script},
};

// The positions of the lines the filter shows, oldest first.
std::vector<std::size_t> console_filtered_positions(const std::vector<ConsoleEntry>& lines, ConsoleFilter filter);

// Draws one Console tab: the toolbar ("C" clears, five level filters, the gear
// with "Max logs"), a separator and the lines, newest at the bottom and
// followed while scrolled to the end, each as tall as it wraps to (the
// heights kept in `row_heights`). `seen` is lowered with dropped lines.
void console_view(std::vector<ConsoleEntry>& lines, std::uint64_t& seen, ConsoleFilter& filter, std::uint64_t& max_lines,
                  ConsoleRowHeights& row_heights, const ViewUiMetrics& metrics);

}  // namespace narvo
