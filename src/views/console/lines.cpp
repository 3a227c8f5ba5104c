#include "views/console/view.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace narvo

namespace narvo {

std::vector<std::size_t> console_filtered_positions(const std::vector<ConsoleEntry>& lines, ConsoleFilter filter) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (console_filter_passes(filter, lines[i].level)) shown.push_back(i);
    }
    return shown;
}

std::pair<std::size_t, std::size_t> console_visible_rows(float top, float bottom, float row_height, std::size_t rows) {
    if (row_height <= 0 || rows == 0) return {0, 0};
    const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor(top / row_height)));
    std::size_t end = static_cast<std::size_t>(std::max(0.0f, std::ceil(bottom / row_height))) + 1;
    if (end > rows) {
        const std::size_t span = end > first ? end - first : 0;
        end = rows;
        return {rows > span ? rows - span : 0, end};
    }
    return {std::min(first, end), end};
}

}  // namespace narvo
