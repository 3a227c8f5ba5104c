/*
 * Calculates sizes for the message list and flips the New Message form, working on plain numbers
 * and tab state without any drawing call.
 */
#include "views/transmit/layout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/text_trim.hpp"

namespace narvo {

float tx_list_pane_height(std::size_t rows, float available, const ViewUiMetrics& metrics) {
    if (rows == 0) return 46.0f;
    const float content = metrics.table_header_height + 20.0f + static_cast<float>(rows) * metrics.table_row_height + 8.0f;
    // With 500 available the limit is 210, with 200 it is raised to 130, with 1000 cut to 260;
    // shorter content gets just its own height.
    return std::min(content, std::max(130.0f, std::min(260.0f, 0.42f * available)));
}

void fit_tx_column_widths(std::array<float, 7>& widths, float width) {
    // Negative when the columns are too wide, which shrinks Name; differences up to 0.1 are
    // ignored.
    const float spare = width - kTxDeleteColumnWidth - std::accumulate(widths.begin(), widths.end(), 0.0f);
    if (std::fabs(spare) > 0.1f) widths[3] = std::max(widths[3] + spare, kTxMinNameWidth);
}

void drag_tx_column_boundary(std::array<float, 7>& widths, std::size_t boundary, float dx) {
    if (boundary > 6 || dx == 0.0f) return;
    const float old = widths[boundary];
    const float now = std::max(old + dx, kTxMinColumnWidth);
    // The neighbour is adjusted by the change after clamping: 30 dragged by -25 stops at 20, so
    // the neighbour gains 10.
    widths[boundary] = now;
    if (boundary < 6) {
        widths[boundary + 1] = std::max(widths[boundary + 1] - (now - old), kTxMinColumnWidth);
    } else {
        widths[3] = std::max(widths[3] - (now - old), kTxMinNameWidth);
    }
}

void toggle_tx_new_message(TxEditorState& state) {
    state.new_message_open = !state.new_message_open;
    if (is_blank(state.new_message_name)) state.new_message_name = "Raw Message";
    if (state.new_message_dlc == 0) state.new_message_dlc = 8;
}

}  // namespace narvo
