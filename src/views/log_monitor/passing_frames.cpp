/*
 * Keeps the positions of passing frames up to date without testing old frames again. Each update
 * first compares the source's generation and trim count with those last seen, then shifts or
 * rebuilds the list, and last tests the frames from the cursor on. The positions stay in ascending
 * order, which shift_positions relies on.
 */
#include "views/log_monitor/passing_frames.hpp"

#include <algorithm>

namespace narvo {

bool log_filtering_active(const LogFilter& filter, const LogMessageFilterState& messages) {
    return filter.active_criteria_count() > 0 || messages.active_count() > 0;
}

void shift_positions(std::vector<std::size_t>& positions, std::size_t removed) {
    if (removed == 0) return;
    // The binary search needs ascending positions: with 4 removed, {2, 5, 9} becomes {1, 5}.
    const auto kept = std::lower_bound(positions.begin(), positions.end(), removed);
    positions.erase(positions.begin(), kept);
    for (auto& position : positions) position -= removed;
}

bool update_passing_frames(PassingFrames& passing, const LogFrameSource& source, const LogFilter& filter,
                           const LogMessageFilterState& messages) {
    const std::size_t n = source.size();
    bool changed = passing.refilter;
    if (source.generation != passing.seen_generation) {
        passing.refilter = true;
        changed = true;
    } else if (source.trimmed_total != passing.seen_trimmed) {
        const std::uint64_t removed = source.trimmed_total - passing.seen_trimmed;
        // More frames may have left than were tested: with the cursor at 10 and 15 removed, the
        // step is 10, which empties the list and restarts at 0.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(removed, passing.cursor));
        shift_positions(passing.positions, step);
        passing.cursor -= step;
        changed = true;
    }
    passing.seen_generation = source.generation;
    passing.seen_trimmed = source.trimmed_total;

    const bool active = log_filtering_active(filter, messages);
    // While filtering is off the cursor moves to the end without testing anything, so switching it
    // on needs a full rebuild.
    if (active != passing.was_active) passing.refilter = true;
    passing.was_active = active;
    if (!active) {
        changed = changed || passing.cursor != n;
        passing.positions.clear();
        passing.cursor = n;
        passing.refilter = false;
        return changed;
    }
    std::size_t from = passing.cursor;
    if (passing.refilter || n < passing.cursor) {
        passing.positions.clear();
        // Room for every frame up front: growing by copies costs more than the test.
        passing.positions.reserve(n);
        from = 0;
        changed = true;
    }
    // Appended frames count as a change even when none of them passes.
    if (n != passing.cursor) changed = true;
    const LogFrameMatcher matcher(filter, messages);
    for (std::size_t index = from; index < n; ++index) {
        if (matcher.passes(source.at(index))) passing.positions.push_back(index);
    }
    passing.cursor = n;
    passing.refilter = false;
    return changed;
}

}  // namespace narvo
