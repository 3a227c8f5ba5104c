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
    [[nodiscard]] CanFrame frame(std::size_t row) const { return source->at(frame_index(row)); }
    // The row showing a frame index, if any.
    [[nodiscard]] std::optional<std::size_t> row_of(std::size_t frame_index) const;
};

// A disk-backed log as its Log Monitor sees it: the frame source holds the
// log's frames [offset, offset + frames in memory); the scroll fraction runs
// over the whole log.
struct LogDiskWindow {
    std::uint64_t offset = 0;              // position of the source's first frame in the whole log
    std::uint64_t total = 0;               // frames of the whole log
    std::uint64_t first_timestamp_us = 0;  // of the whole log
    std::uint64_t last_timestamp_us = 0;
    bool loading = false;                  // another stretch is being read
    std::uint64_t generation = 0;          // grows with every stretch put on show
    // The row of the time the tabs were sent to, in a stretch put on show for a jump.
    std::optional<std::size_t> anchored_row;
};

struct RowWindow {
    std::size_t page = 1;   // rows that fit
    std::size_t tail = 0;   // blank rows after the last one
    std::size_t range = 0;  // rows + tail (disk-backed: the whole log's frames + tail)
    bool scrolling = false;
    std::size_t first = 0;  // first row drawn, a row of the source
    std::size_t offset = 0; // disk-backed: global position of the source's row 0
};

// Page, tail, range and first row for `rows` rows in `available_height`
// points (header included) at the given fraction; with a disk window the
// fraction places the page in the whole log and `first` is the row of the
// stretch in memory nearest to that place.
RowWindow compute_row_window(std::size_t rows, float available_height, float header_height, float row_height,
                             double fraction, const LogDiskWindow* disk = nullptr);

// Whether the tab's rows are the frames themselves (no summary, sort or
// filter), so that in a disk-backed log its fraction runs over the whole log.
bool log_monitor_scrolls_whole_log(const LogMonitorTabState& tab);

// After another stretch of a disk-backed log went on show: the selection
// follows its frames (dropped when they are not in the new stretch), or,
// when the stretch came for a jump the tab does not wait for itself, moves
// to the anchored row.
void follow_disk_window(LogMonitorTabState& tab, const LogDiskWindow* disk, std::size_t frames_in_memory);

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
// first of equally near rows), centres it, sets the jump marker. A disk-backed
// log keeps the jump pending while the time lies in frames not in memory.
std::optional<TableScrollRequest> serve_time_jump(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows,
                                                  const RowWindow& window, const LogDiskWindow* disk = nullptr);

enum class ArrowKey : std::uint8_t { Down, Up };
// Moves the selection one second of log time down or up; in a disk-backed
// log, past the frames in memory, by a pending jump the next stretch serves.
std::optional<TableScrollRequest> apply_arrow_key(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows,
                                                  const RowWindow& window, ArrowKey key,
                                                  const LogDiskWindow* disk = nullptr);

// A primary click on the frame row at `row` (position in the rows in use).
void click_frame_row(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows, std::size_t row, bool shift);

// Whether the frame row at `row` is drawn highlighted.
bool frame_row_highlighted(const LogMonitorTabState& tab, const FrameRows& rows, std::size_t row);

}  // namespace narvo
