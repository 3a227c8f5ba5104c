/*
 * Picks the console lines a level filter shows, as positions into the full list rather than
 * copies, so that data kept per line can be looked up by the same position.
 */
#include "views/console/view.hpp"

#include <algorithm>

namespace narvo {

bool console_filter_passes(ConsoleFilter filter, ConsoleLevel level) {
    switch (filter) {
        case ConsoleFilter::All: return true;
        case ConsoleFilter::Normal: return level == ConsoleLevel::Normal;
        case ConsoleFilter::Warning: return level == ConsoleLevel::Warning;
        case ConsoleFilter::Error: return level == ConsoleLevel::Error;
        case ConsoleFilter::Script: return level == ConsoleLevel::Script;
    }
    // Reached only by a value outside the enumerators, which then hides nothing.
    return true;
}

}  // namespace narvo

namespace narvo {

std::vector<std::size_t> console_filtered_positions(const std::vector<ConsoleEntry>& lines, ConsoleFilter filter) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (console_filter_passes(filter, lines[i].level)) shown.push_back(i);
    }
    return shown;
}

}  // namespace narvo
