#pragma once

// Incremental filtering of a frame source: the positions of the frames that
// pass a tab's filter, extended with the frames appended since the last call,
// lowered when frames leave the front, rebuilt only when the filter or the
// list as a whole changed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "views/log_monitor/filter.hpp"
#include "views/log_monitor/frame_source.hpp"

namespace narvo {

struct PassingFrames {
    bool refilter = true;      // rebuild from the first frame at the next update
    std::size_t cursor = 0;    // source frames already tested
    std::vector<std::size_t> positions;  // passing frames, in stored order
    std::uint64_t seen_trimmed = 0;
    std::uint64_t seen_generation = 0;
    bool was_active = false;  // filtering was active at the last update
};

// Whether the filter has a criterion or a pass/stop entry is enabled.
bool log_filtering_active(const LogFilter& filter, const LogMessageFilterState& messages);

// Brings `passing` up to date with the source; returns whether the rows
// changed (rebuilt, shifted or extended). With filtering inactive the list is
// emptied. Frames that left the front since the last call (trimmed_total)
// are dropped from the list and the others lowered, so a trim followed by
// appends in the same GUI frame never leaves positions pointing at other
// frames.
bool update_passing_frames(PassingFrames& passing, const LogFrameSource& source, const LogFilter& filter,
                           const LogMessageFilterState& messages);

// Drops positions below `removed` and lowers the rest by it.
void shift_positions(std::vector<std::size_t>& positions, std::size_t removed);

}  // namespace narvo
