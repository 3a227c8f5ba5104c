/*
 * Folds repaint requests into one pending deadline, which taking it clears, and paces requests for
 * data by the last frame's start.
 */
#include "app/repaint_schedule.hpp"

#include <algorithm>
#include <utility>

namespace narvo {

RepaintSchedule::Clock::duration RepaintSchedule::display_interval_of(int refresh_hz) {
    if (refresh_hz <= 0) return kDefaultDisplayInterval;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / refresh_hz));
}

void RepaintSchedule::request_at(Clock::time_point at) {
    if (!next_frame_ || at < *next_frame_) next_frame_ = at;
}

void RepaintSchedule::request_for_new_data(Clock::time_point now) {
    // With a 16 ms interval and a frame begun at 100, data at 105 asks for 116 and data at 130 for
    // 130.
    request_at(last_frame_ ? std::max(now, *last_frame_ + display_interval_) : now);
}

std::optional<RepaintSchedule::Clock::time_point> RepaintSchedule::take_deadline() {
    return std::exchange(next_frame_, std::nullopt);
}

}  // namespace narvo
