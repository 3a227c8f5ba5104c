/*
 * Picks colours that depend on a position or a view's metrics.
 */
#include "widgets/palette.hpp"

namespace narvo {

// Position 9 gives 9 % 8 = 1.
Rgba workspace_color(std::size_t position) { return palette::workspace_colors[position % palette::workspace_colors.size()]; }

Rgba selection_fill(const ViewUiMetrics& metrics) {
    return {metrics.selected_fill_r, metrics.selected_fill_g, metrics.selected_fill_b, 255};
}

}  // namespace narvo
