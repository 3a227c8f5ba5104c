#include "loading/error_frame_index.hpp"

#include "measure/error_neighbours.hpp"

namespace narvo {

namespace {

std::uint64_t saturating_distance(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

}  // namespace

void ErrorFrameIndex::add_frame(const CanFrame& frame) {
    if (frame.is_error) {
        CanFrame copy = frame;
        if (const auto last = last_normal_.find(frame.bus); last != last_normal_.end()) {
            const std::uint64_t distance = saturating_distance(copy.timestamp_us, last->second.timestamp_us);
            if (distance <= kErrorNeighbourWindowUs) {
                copy.nearby_id = last->second.id;
                copy.nearby_is_extended = last->second.is_extended;
                copy.nearby_delta_us = -static_cast<std::int64_t>(distance);
            }
        }
        pending_[frame.bus].push_back(error_frames_.size());
        error_frames_.push_back(std::move(copy));
        return;
    }
    if (const auto waiting = pending_.find(frame.bus); waiting != pending_.end()) {
        for (const std::size_t position : waiting->second) {
            CanFrame& error = error_frames_[position];
            const std::uint64_t distance = saturating_distance(frame.timestamp_us, error.timestamp_us);
            if (distance <= kErrorNeighbourWindowUs) {
                error.nearby_id = frame.id;
                error.nearby_is_extended = frame.is_extended;
                error.nearby_delta_us = static_cast<std::int64_t>(distance);
            }
        }
        pending_.erase(waiting);
    }
    last_normal_[frame.bus] = NormalFrame{frame.timestamp_us, frame.id, frame.is_extended};
}

}  // namespace narvo
