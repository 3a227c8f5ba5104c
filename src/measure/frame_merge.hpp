#pragma once

// Frame lists joined into one in time order, as a stable sort of the lists
// one after the other would order them: frames of one time keep their order,
// those of an earlier list first. Lists already in time order are merged
// frame by frame; otherwise the frames are sorted once.

#include <vector>

#include "measure/frame_list.hpp"

namespace narvo {

FrameList merge_frame_lists_by_time(std::vector<FrameList>&& lists);

}  // namespace narvo
