#pragma once

// The Transmit tab's layout rules without drawing: the height of the message
// list pane, the list's column widths fitted to the pane and resized by
// dragging, and the toolbar's New Message toggle.

#include <array>
#include <cstddef>

#include "transmit/editor_state.hpp"
#include "widgets/metrics.hpp"

namespace narvo {

inline constexpr float kTxDeleteColumnWidth = 32.0f;
inline constexpr float kTxMinColumnWidth = 20.0f;
inline constexpr float kTxMinNameWidth = 50.0f;

// The list pane's height for `rows` rows with `available` height left.
float tx_list_pane_height(std::size_t rows, float available, const ViewUiMetrics& metrics);
// The Name column takes up the spare width of a pane `width` wide (at least 50).
void fit_tx_column_widths(std::array<float, 7>& widths, float width);
// Dragging the right edge of column `boundary` (0..6) by dx: the neighbour on
// the right (Name for the last column) gives back what the column gained.
void drag_tx_column_boundary(std::array<float, 7>& widths, std::size_t boundary, float dx);
// The New Message button: toggles the form, putting back a blank name and a zero DLC.
void toggle_tx_new_message(TxEditorState& state);

}  // namespace narvo
