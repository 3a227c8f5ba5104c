/*
 * Pairs error frames with a normal frame of the same bus in a single pass. Each error frame is
 * copied, given the preceding normal frame if close enough, and left pending until the next normal
 * frame of its bus arrives. Frames must therefore come in time order.
 */
#include "loading/error_frame_index.hpp"

#include "base/saturating.hpp"
#include "measure/error_neighbours.hpp"

namespace narvo {

ErrorFrameIndex::BusState& ErrorFrameIndex::bus_state(std::uint32_t bus) {
    // The remembered pointer spares a lookup during runs of one bus; it requires that inserting
    // into buses_ leaves existing elements in place.
    if (last_state_ == nullptr || bus != last_bus_) {
        last_state_ = &buses_[bus];
        last_bus_ = bus;
    }
    return *last_state_;
}

void ErrorFrameIndex::add_frame(const CanFrame& frame) {
    BusState& bus = bus_state(frame.bus);
    if (frame.is_error) {
        CanFrame copy = frame;
        if (bus.last_normal) {
            const std::uint64_t distance = saturating_sub(copy.timestamp_us, bus.last_normal->timestamp_us);
            if (distance <= kErrorNeighbourWindowUs) {
                copy.nearby_id = bus.last_normal->id;
                copy.nearby_is_extended = bus.last_normal->is_extended;
                copy.nearby_delta_us = -static_cast<std::int64_t>(distance);
            }
        }
        // Positions are stored because a growing vector would invalidate pointers to its elements.
        bus.pending.push_back(error_frames_.size());
        error_frames_.push_back(std::move(copy));
        return;
    }
    if (!bus.pending.empty()) {
        for (const std::size_t position : bus.pending) {
            CanFrame& error = error_frames_[position];
            // A following frame wins even when farther away: with normal frames at 1000 and 3000
            // us, an error at 1500 us changes from -500 to 1500.
            const std::uint64_t distance = saturating_sub(frame.timestamp_us, error.timestamp_us);
            if (distance <= kErrorNeighbourWindowUs) {
                error.nearby_id = frame.id;
                error.nearby_is_extended = frame.is_extended;
                error.nearby_delta_us = static_cast<std::int64_t>(distance);
            }
        }
        // Cleared even for errors out of reach, since later frames would lie farther still.
        bus.pending.clear();
    }
    bus.last_normal = NormalFrame{frame.timestamp_us, frame.id, frame.is_extended};
    if (!bus.first_normal) bus.first_normal = bus.last_normal;
}

ErrorFrameIndex::NormalFrameMap ErrorFrameIndex::first_normal_frames() const {
    NormalFrameMap out;
    for (const auto& [bus, state] : buses_) {
        // A bus that has carried only error frames gets no entry.
        if (state.first_normal) out.emplace(bus, *state.first_normal);
    }
    return out;
}

ErrorFrameIndex::NormalFrameMap ErrorFrameIndex::last_normal_frames() const {
    NormalFrameMap out;
    for (const auto& [bus, state] : buses_) {
        if (state.last_normal) out.emplace(bus, *state.last_normal);
    }
    return out;
}

}  // namespace narvo
