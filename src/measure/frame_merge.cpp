#include "measure/frame_merge.hpp"

#include <algorithm>

namespace narvo {

namespace {

bool in_time_order(const FrameList& list) {
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list.timestamp_us(i) < list.timestamp_us(i - 1)) return false;
    }
    return true;
}

}  // namespace

FrameList merge_frame_lists_by_time(std::vector<FrameList>&& lists) {
    std::erase_if(lists, [](const FrameList& list) { return list.empty(); });
    if (lists.empty()) return {};
    FrameList merged;
    if (!std::ranges::all_of(lists, in_time_order)) {
        std::vector<CanFrame> joined;
        for (const FrameList& list : lists) joined.insert(joined.end(), list.begin(), list.end());
        lists.clear();
        std::ranges::stable_sort(joined, {}, &CanFrame::timestamp_us);
        merged.append(std::move(joined));
        return merged;
    }
    if (lists.size() == 1) return std::move(lists.front());
    // The next frame of each list; the earliest goes next, the earlier list on a tie.
    std::vector<std::size_t> next(lists.size(), 0);
    while (true) {
        std::size_t pick = lists.size();
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (next[i] == lists[i].size()) continue;
            if (pick == lists.size() || lists[i].timestamp_us(next[i]) < lists[pick].timestamp_us(next[pick])) pick = i;
        }
        if (pick == lists.size()) break;
        // The run of the picked list up to the next list's frame goes in one step.
        std::uint64_t bound = UINT64_MAX;
        bool bound_inclusive = true;  // with no other list left, the rest of the picked one goes
        bool other_left = false;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (i == pick || next[i] == lists[i].size()) continue;
            const std::uint64_t t = lists[i].timestamp_us(next[i]);
            if (!other_left || t < bound) {
                other_left = true;
                bound = t;
                bound_inclusive = i > pick;
            } else if (t == bound) {
                bound_inclusive = bound_inclusive && i > pick;
            }
        }
        std::size_t end = next[pick];
        const FrameList& list = lists[pick];
        while (end < list.size() && (list.timestamp_us(end) < bound || (bound_inclusive && list.timestamp_us(end) == bound))) {
            ++end;
        }
        FrameList run = list.tail(list.size() - next[pick]);
        run.truncate(end - next[pick]);
        merged.append(run);
        next[pick] = end;
    }
    return merged;
}

}  // namespace narvo
