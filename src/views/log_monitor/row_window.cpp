/*
 * Works out which rows a page shows and moves the tab's scroll fraction and selection in answer to
 * the wheel, jumps, arrow keys and clicks. A row window is computed first from the heights and the
 * fraction; the moves then read it and write a new fraction, from which the next window follows.
 * Tables that fit on one page do not use the fraction, so moves return a scroll request for the
 * table instead. With a disk-backed log, rows count within the stretch in memory while the
 * fraction spans the whole log, and the window's offset converts between them. Selection is stored
 * as frame indexes, which differ from row numbers once a display order is in use.
 */
#include "views/log_monitor/row_window.hpp"

#include "base/saturating.hpp"
#include "views/log_monitor/passing_frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace narvo {
namespace {

constexpr std::uint64_t kArrowStepUs = 1'000'000;

double seconds_of(std::uint64_t timestamp_us) { return static_cast<double>(timestamp_us) / 1'000'000.0; }

// The number of steps the first row can take, by which row distances become fractions: range 1003
// and page 20 give 983. The test before subtracting prevents unsigned wrap-around, and the floor
// of 1 prevents division by zero.
double denominator(const RowWindow& window) {
    return static_cast<double>(std::max<std::size_t>(window.range > window.page ? window.range - window.page : 0, 1));
}

// The anchor moves along so that a later shift-click extends from this frame. Both ranges must go,
// as frame_row_highlighted prefers the row range over the single frame.
void select_single(LogMonitorTabState& tab, std::size_t frame_index) {
    tab.selected_frame = frame_index;
    tab.selection_anchor = frame_index;
    tab.selected_frame_range.reset();
    tab.selected_row_range.reset();
}

// Brings `row` onto the page with the least movement.
void reveal_row(LogMonitorTabState& tab, const RowWindow& window, std::size_t row) {
    const double span = denominator(window);
    // Both rows become whole-log numbers, because the fraction runs over the whole log; in a log
    // held in memory the offset is 0.
    row += window.offset;
    const std::size_t first = window.first + window.offset;
    if (row < first) {
        tab.scroll_fraction = static_cast<double>(row) / span;
    } else if (row >= first + window.page) {
        // Makes `row` the last one on the page: with page 20, row 125 puts row 106 at the top. The
        // branch condition keeps the subtraction from wrapping. A row already on the page leaves
        // the fraction as it is.
        tab.scroll_fraction = static_cast<double>(row + 1 - window.page) / span;
    }
    tab.scroll_fraction = std::clamp(tab.scroll_fraction, 0.0, 1.0);
}

}  // namespace

// With a display order this is a linear search, so its cost grows with the rows; without one, the
// index is the row itself.
std::optional<std::size_t> FrameRows::row_of(std::size_t index) const {
    if (!order) return index < source->size() ? std::optional<std::size_t>(index) : std::nullopt;
    const auto it = std::find(order->begin(), order->end(), index);
    return it == order->end() ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(it - order->begin()));
}

RowWindow compute_row_window(std::size_t rows, float available_height, float header_height, float row_height,
                             double fraction, const LogDiskWindow* disk) {
    RowWindow window;
    const float body = available_height - header_height;
    // Zero, infinite and NaN heights are turned away before the division, leaving a page of 1.
    // Rows cut off at the bottom do not count: a body of 410 points with rows of 20 holds 20.
    if (std::isnormal(available_height) && std::isnormal(row_height) && body > 0) {
        window.page = std::max<std::size_t>(static_cast<std::size_t>(std::floor(body / row_height)), 1);
    }
    // The rows the fraction runs over: the whole log when disk-backed.
    const std::size_t whole = disk ? std::max(rows, static_cast<std::size_t>(disk->total)) : rows;
    // Blank rows are added only when the list overflows the page, one for every full 180 points: a
    // height of 600 gives 3. The limit of page - 1 keeps at least one real row in view at the very
    // end.
    if (window.page >= 2 && window.page < whole) {
        const auto by_height =
            std::isfinite(available_height) && available_height > 0 ? static_cast<std::size_t>(available_height / 180.0f) : 0;
        window.tail = std::min(window.page - 1, by_height);
    }
    window.range = disk ? std::max(window.page, whole + window.tail) : rows + window.tail;
    window.scrolling = whole > window.page;
    if (disk) window.offset = static_cast<std::size_t>(disk->offset);
    if (!window.scrolling) return window;
    const double span = static_cast<double>(window.range - window.page);
    // With range 1003 and page 20 the span is 983, so a fraction of 0.5 gives 491.5, rounded to
    // row 492.
    const auto wanted = static_cast<std::size_t>(std::round(span * std::clamp(fraction, 0.0, 1.0)));
    const std::size_t global = std::min(window.range - window.page, wanted);
    if (!disk) {
        window.first = global;
        return window;
    }
    // The wanted place may lie outside the stretch in memory, so it is brought to the nearest page
    // there. With offset 5000, 2000 rows, tail 3 and page 20, the last possible first row is 1983:
    // place 9000 gives 1983 and place 4000 gives 0.
    const std::size_t last_first = rows + window.tail > window.page ? rows + window.tail - window.page : 0;
    window.first = std::min(global > window.offset ? global - window.offset : 0, last_first);
    return window;
}

bool log_monitor_scrolls_whole_log(const LogMonitorTabState& tab) {
    return !tab.summary_mode && tab.sort_keys.empty() && !log_filtering_active(tab.applied_filter, tab.message_filters);
}

void follow_disk_window(LogMonitorTabState& tab, const LogDiskWindow* disk, std::size_t frames_in_memory) {
    if (!disk) {
        tab.seen_disk_window.reset();
        return;
    }
    const std::pair<std::uint64_t, std::uint64_t> now{disk->generation, disk->offset};
    // Stores the current pair and keeps the previous one, whose offset is needed to convert old
    // positions. On first sight, or with an unchanged generation, there is nothing to move.
    const auto seen = std::exchange(tab.seen_disk_window, now);
    if (!seen || seen->first == now.first) return;
    // A jump the tab itself waits for comes first: it is left to serve_time_jump, which picks the
    // row by time.
    if (disk->anchored_row && !tab.pending_time_jump && *disk->anchored_row < frames_in_memory) {
        select_single(tab, *disk->anchored_row);
        return;
    }
    // Positions in the old stretch, as positions in the new one.
    const auto moved = [&](std::optional<std::size_t> index) -> std::optional<std::size_t> {
        if (!index) return std::nullopt;
        // Goes through the whole-log position: index 30 at old offset 5000 is frame 5030, which at
        // new offset 4000 becomes index 1030. Testing for a position before the new offset comes
        // first, as the subtraction would wrap.
        const std::uint64_t global = seen->second + *index;
        if (global < now.second || global - now.second >= frames_in_memory) return std::nullopt;
        return static_cast<std::size_t>(global - now.second);
    };
    tab.selected_frame = moved(tab.selected_frame);
    tab.selection_anchor = moved(tab.selection_anchor);
    if (tab.selected_frame_range) {
        const auto low = moved(tab.selected_frame_range->first);
        const auto high = moved(tab.selected_frame_range->second);
        tab.selected_frame_range.reset();
        // A range survives only with both ends in the new stretch; it is not cut down to the part
        // that remains.
        if (low && high) tab.selected_frame_range = IndexRange{*low, *high};
    }
    tab.selected_row_range = tab.selected_frame_range;
}

// Scrolling up is positive but lowers the fraction, hence the minus signs. One line step down with
// 3 scroll lines and 983 steps adds 3/983; smooth scrolling counts rows by height, so 40 points
// over rows of 20 make 2 rows. The row height is taken as at least 1 to keep the division bounded.
double wheel_scroll_fraction(double fraction, const RowWindow& window, double line_steps, float smooth_points,
                             std::uint16_t scroll_lines, float row_height) {
    if (!window.scrolling) return fraction;
    double step = 0;
    if (line_steps != 0) {
        step = -line_steps * static_cast<double>(clamp_scroll_lines(scroll_lines));
    } else {
        step = -static_cast<double>(smooth_points) / std::max(static_cast<double>(row_height), 1.0);
    }
    return std::clamp(fraction + step / denominator(window), 0.0, 1.0);
}

std::optional<TableScrollRequest> serve_time_jump(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows,
                                                  const RowWindow& window, const LogDiskWindow* disk) {
    if (!tab.pending_time_jump) return std::nullopt;
    const double seconds = *tab.pending_time_jump;
    const double us = seconds * 1'000'000.0;
    // Converting a double outside the integer's range is undefined, so the ends are handled apart:
    // negative values and NaN fail the comparison and become 0, and anything from 1.8e19, just
    // under 2^64, becomes the maximum.
    const std::uint64_t target = !(us > 0) ? 0 : (us >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(us));
    if (disk && rows.size() > 0) {
        // The time lies in frames on disk only: the jump waits for the stretch that holds it.
        const bool before = target < rows.frame(0).timestamp_us && disk->offset > 0;
        const bool after = target > rows.frame(rows.size() - 1).timestamp_us && disk->offset + rows.size() < disk->total;
        // Returns with the jump still pending, so a later call can serve it when another stretch
        // is in memory.
        if (before || after) return std::nullopt;
    }
    // Cleared before the empty check: a jump into an empty list is dropped instead of waiting for
    // rows to appear.
    tab.pending_time_jump.reset();
    if (rows.size() == 0) return std::nullopt;
    std::size_t best = 0;
    std::uint64_t best_distance = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::uint64_t t = rows.frame(row).timestamp_us;
        const std::uint64_t distance = t > target ? t - target : target - t;
        if (distance < best_distance) {
            best_distance = distance;
            best = row;
        }
    }
    select_single(tab, rows.frame_index(best));
    link.jump_marker_time = seconds_of(rows.frame(best).timestamp_us);
    if (!window.scrolling) return TableScrollRequest{best, false};
    // Half a page above the target puts it in the middle: row 500 with page 20 places row 490 at
    // the top. Near the start the top stays at row 0.
    const std::size_t half = window.page / 2;
    const std::size_t n = best + window.offset;
    tab.scroll_fraction = std::min(1.0, static_cast<double>(n > half ? n - half : 0) / denominator(window));
    return std::nullopt;
}

// Looks for the nearest row at least one second away from the selected one. Every row is scanned,
// because a display order need not follow time. When no row is that far away and the disk has no
// more in that direction, the selection goes to the latest or earliest row.
std::optional<TableScrollRequest> apply_arrow_key(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows,
                                                  const RowWindow& window, ArrowKey key, const LogDiskWindow* disk) {
    const std::size_t count = rows.size();
    if (count == 0) return std::nullopt;
    std::optional<std::size_t> start;
    if (tab.selected_frame) {
        if (!rows.order && *tab.selected_frame >= count) return std::nullopt;
        start = rows.row_of(*tab.selected_frame);
    }
    // With no selection, or a selected frame that the display order leaves out, Down measures from
    // the first row and Up from the last.
    const std::size_t start_row = start.value_or(key == ArrowKey::Down ? 0 : count - 1);
    const std::uint64_t t0 = rows.frame(start_row).timestamp_us;
    // Saturating keeps Up within the first second of the log at 0 instead of wrapping to a huge
    // time.
    const std::uint64_t target =
        key == ArrowKey::Down ? saturating_add(t0, kArrowStepUs) : saturating_sub(t0, kArrowStepUs);
    std::optional<std::size_t> candidate;
    std::optional<std::size_t> extreme;
    for (std::size_t row = 0; row < count; ++row) {
        const std::uint64_t t = rows.frame(row).timestamp_us;
        if (key == ArrowKey::Down) {
            // From 2.0 s the target is 3.0 s; among rows at 2.4, 3.1 and 3.5 s this picks 3.1. The
            // strict comparison keeps the first of equal times.
            if (t >= target && (!candidate || t < rows.frame(*candidate).timestamp_us)) candidate = row;
            if (!extreme || t >= rows.frame(*extreme).timestamp_us) extreme = row;  // latest, last of equals
        } else {
            if (t <= target && (!candidate || t > rows.frame(*candidate).timestamp_us)) candidate = row;
            if (!extreme || t < rows.frame(*extreme).timestamp_us) extreme = row;  // earliest, first of equals
        }
    }
    const bool beyond = disk && (key == ArrowKey::Down ? disk->offset + count < disk->total : disk->offset > 0);
    if (!candidate && beyond) {
        // The next second lies on disk: jump there once its stretch is loaded.
        const double seconds = seconds_of(target);
        tab.pending_time_jump = seconds;
        link.selected_time = seconds;
        link.jump_marker_time = seconds;
        const std::uint64_t first = disk->first_timestamp_us;
        const std::uint64_t last = disk->last_timestamp_us;
        // Estimates the place by its share of the log's time: 25 s in a log from 0 to 100 s gives
        // 0.25. A log whose first and last times are equal gives 0, avoiding a division by zero.
        tab.scroll_fraction = last > first ? std::clamp(static_cast<double>(target > first ? target - first : 0) /
                                                            static_cast<double>(last - first),
                                                        0.0, 1.0)
                                           : 0.0;
        return std::nullopt;
    }
    // The fallback is read even when a candidate exists, which is valid because count is above 0
    // and the first pass of the loop sets it.
    const std::size_t row = candidate.value_or(*extreme);
    select_single(tab, rows.frame_index(row));
    tab.pending_time_jump.reset();
    link.selected_time_range.reset();
    link.selected_time = seconds_of(rows.frame(row).timestamp_us);
    link.jump_marker_time = link.selected_time;
    if (!window.scrolling) return TableScrollRequest{row, false};
    reveal_row(tab, window, row);
    return std::nullopt;
}

void click_frame_row(LogMonitorTabState& tab, LogMonitorLink& link, const FrameRows& rows, std::size_t row, bool shift) {
    if (row >= rows.size()) return;
    const std::size_t f = rows.frame_index(row);
    // A click replaces a waiting jump, which would otherwise take the selection away once served.
    tab.pending_time_jump.reset();
    link.selected_time.reset();
    link.selected_time_range.reset();
    const bool valid = f < rows.source->size();
    if (shift) {
        // The anchor stays put across shift-clicks: from 10, a click on 15 selects 10 to 15, and a
        // following one on 7 selects 7 to 10. Without an anchor, the selected frame or else the
        // clicked one serves.
        const std::size_t g = tab.selection_anchor.value_or(tab.selected_frame.value_or(f));
        tab.selected_frame = f;
        tab.selection_anchor = g;
        tab.selected_frame_range = IndexRange{std::min(g, f), std::max(g, f)};
        // In a display order the rows between two frames are not the frames between them, so the
        // row range is kept separately for highlighting. An anchor that is not shown leaves just
        // the clicked row.
        const std::size_t g_row = rows.order ? rows.row_of(g).value_or(row) : g;
        tab.selected_row_range = IndexRange{std::min(g_row, row), std::max(g_row, row)};
        if (valid && g < rows.source->size()) {
            const std::uint64_t a = rows.source->at(g).timestamp_us;
            const std::uint64_t b = rows.source->at(f).timestamp_us;
            const double low = seconds_of(std::min(a, b));
            double high = seconds_of(std::max(a, b));
            // Frames with equal times would give an empty range, so it is widened by 1 ms: 5.0 to
            // 5.0 becomes 5.0 to 5.001.
            if (!(high > low)) high = low + 0.001;
            link.selected_time_range = std::pair{low, high};
            link.jump_marker_time.reset();
        }
        return;
    }
    // A plain click on the selected frame while a range exists shrinks the selection to that
    // frame; without a range, the same click falls through and clears the selection.
    if (tab.selected_frame != f || tab.selected_frame_range) {
        select_single(tab, f);
        if (valid) {
            link.selected_time = seconds_of(rows.source->at(f).timestamp_us);
            link.jump_marker_time = link.selected_time;
        }
        return;
    }
    tab.selected_frame.reset();
    tab.selection_anchor.reset();
    tab.selected_frame_range.reset();
    tab.selected_row_range.reset();
    link.jump_marker_time.reset();
}

bool frame_row_highlighted(const LogMonitorTabState& tab, const FrameRows& rows, std::size_t row) {
    // The row range decides alone when there is one; the single frame is compared by frame index,
    // so its highlight follows it through sorting.
    if (tab.selected_row_range) return tab.selected_row_range->first <= row && row <= tab.selected_row_range->second;
    return tab.selected_frame && row < rows.size() && rows.frame_index(row) == *tab.selected_frame;
}

}  // namespace narvo
