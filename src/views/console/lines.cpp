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
    return true;
}

std::size_t apply_console_bound(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, std::uint64_t max_lines) {
    const std::uint64_t limit = std::max<std::uint64_t>(max_lines, 1);
    if (lines.size() <= limit) return 0;
    const std::size_t dropped = lines.size() - static_cast<std::size_t>(limit);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));
    scroll = scroll > dropped ? scroll - dropped : 0;
    return dropped;
}

}  // namespace narvo
