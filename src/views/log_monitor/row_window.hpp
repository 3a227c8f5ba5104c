#pragma once

// The row window: which rows of a possibly huge row list fill one page, the
// scroll fraction that places it, and the moves that change it: the mouse
// wheel, time jumps, arrow keys and row clicks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/tab_state.hpp"

namespace narvo {

// The rows in use in frame mode: the source in stored order, or through a
// display order (sorted or filtered positions).
struct FrameRows {
    const LogFrameSource* source = nullptr;
    const std::vector<std::size_t>* order = nullptr;  // null: every frame in stored order

    [[nodiscard]] std::size_t size() const { return order ? order->size() : source->size(); }
    [[nodiscard]] std::size_t frame_index(std::size_t row) const { return order ? (*order)[row] : row; }
    [[nodiscard]] const CanFrame& frame(std::size_t row) const { return source->at(frame_index(row)); }
    // The row showing a frame index, if any.
    [[nodiscard]] std::optional<std::size_t> row_of(std::size_t frame_index) const;
};

struct RowWindow {
    std::size_t page = 1;   // rows that fit
    std::size_t tail = 0;   // blank rows after the last one
    std::size_t range = 0;  // rows + tail
    bool scrolling = false;
    std::size_t first = 0;  // first row drawn
};

// Page, tail, range and first row for `rows` rows in `available_height`
// points (header included) at the given fraction.
RowWindow compute_row_window(std::size_t rows, float available_height, float header_height, float row_height,
                             double fraction);

// The fraction after a wheel movement: `line_steps` (lines or pages, up is
// positive) or, when zero, `smooth_points` of smooth scrolling.
double wheel_scroll_fraction(double fraction, const RowWindow& window, double line_steps, float smooth_points,
                             std::uint16_t scroll_lines, float row_height);

// Where the table itself is asked to scroll (when not scrolling by fraction).
struct TableScrollRequest {
    std::size_t row = 0;
    bool to_bottom = false;  // else centred
};

// Serves a pending time jump: selects the row nearest to the time (the
// first of equally near rows), centres it, sets the jump marker.
std::optional<TableScrollRequest> serve_time_jump(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows,
                                                  const RowWindow& window);

enum class ArrowKey : std::uint8_t { Down, Up };
// Moves the selection one second of log time down or up.
std::optional<TableScrollRequest> apply_arrow_key(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows,
                                                  const RowWindow& window, ArrowKey key);

// A primary click on the frame row at `row` (position in the rows in use).
void click_frame_row(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows, std::size_t row, bool shift);

// Whether the frame row at `row` is drawn highlighted.
bool frame_row_highlighted(const LogMonitorTabState& tab, const FrameRows& rows, std::size_t row);

}  // namespace narvo
