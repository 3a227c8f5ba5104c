#pragma once

// The live inference of the normal frame nearest to each error frame.

#include <span>

#include "can/frame.hpp"
#include "measure/frame_list.hpp"

namespace narvo {

inline constexpr std::uint64_t kErrorNeighbourWindowUs = 2'000;

// Brings `error_frames` up to date with `batch`: each error frame of the
// batch is appended as a copy that names the newest normal frame of its bus
// within 2 ms before it; a normal frame of the batch becomes the neighbour
// ("after", replacing an earlier choice) of every error frame of its bus
// within 2 ms before it. `frames` is the list the batch is about to be
// appended to, as it is before the batch.
void update_live_error_frames(FrameList& error_frames, const FrameList& frames, std::span<const CanFrame> batch);

}  // namespace narvo
