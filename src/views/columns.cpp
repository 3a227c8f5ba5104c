/*
 * Shrinks table columns in proportion to their spare width, stopping at their floors.
 */
#include "views/columns.hpp"

#include <algorithm>

namespace narvo {

std::vector<float> fit_column_widths(const std::vector<float>& widths, const std::vector<float>& minimums, float room,
                                     std::optional<std::size_t> kept) {
    std::vector<float> floors(widths.size());
    float total = 0;
    float spare = 0;  // what the columns hold above their floors
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const float minimum = i < minimums.size() ? minimums[i] : 0.0F;
        floors[i] = i == kept ? widths[i] : std::min(widths[i], minimum);
        total += widths[i];
        spare += widths[i] - floors[i];
    }
    const float excess = total - room;
    if (!(excess > 0)) return widths;
    // Past this line spare exceeds a positive excess, so the division is defined and the factor
    // stays below 1.
    if (spare <= excess) return floors;
    std::vector<float> fitted(widths.size());
    // Widths 100 and 60 with minimums 40 in room 130: excess 30, spare 80, giving 77.5 and 52.5.
    for (std::size_t i = 0; i < widths.size(); ++i) fitted[i] = widths[i] - (widths[i] - floors[i]) * (excess / spare);
    return fitted;
}

}  // namespace narvo
