/*
 * Pairs an error frame with its copy in a time-ordered list: two binary searches bracket the
 * entries sharing its timestamp, then a linear scan inside that bracket compares the remaining
 * fields, so the cost stays low on long lists.
 */
#include "views/log_monitor/error_annotation.hpp"

#include <algorithm>

namespace narvo {
namespace {

// The first position in [0, n) whose timestamp is not before `t` (or after it, with `after`).
std::size_t timestamp_bound(const LogFrameSource& list, std::uint64_t t, bool after) {
    std::size_t low = 0;
    std::size_t high = list.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const std::uint64_t at = list.at(mid).timestamp_us;
        // For times 10, 20, 20, 30 and t = 20, the plain search ends at 1 and the `after` search
        // at 3, so the caller scans 1 and 2; an absent time gives an empty range.
        if (after ? at <= t : at < t) low = mid + 1;
        else high = mid;
    }
    return low;
}

bool same_error(const CanFrame& a, const CanFrame& b) {
    if (a.bus != b.bus || a.error_kind != b.error_kind || a.error_position != b.error_position) return false;
    const auto x = a.data();
    const auto y = b.data();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

CanFrame resolve_error_frame_annotation(const CanFrame& frame, const LogFrameSource* error_frames) {
    if (!frame.is_error || frame.nearby_id || error_frames == nullptr || error_frames->size() == 0) return frame;
    const std::size_t end = timestamp_bound(*error_frames, frame.timestamp_us, true);
    for (std::size_t i = timestamp_bound(*error_frames, frame.timestamp_us, false); i < end; ++i) {
        CanFrame twin = error_frames->at(i);
        if (same_error(frame, twin)) return twin;
    }
    return frame;
}

}  // namespace narvo
