// Frame lists merged by time order their frames as a stable sort of the lists
// one after the other does, whether the lists come sorted or not.

#include "measure/frame_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace narvo {
namespace {

// A frame that says which list it came from and where.
CanFrame marked(std::uint64_t time_us, std::uint32_t list, std::uint32_t index) {
    CanFrame frame = new_can_frame(list, std::vector<std::uint8_t>{static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)}, 1);
    frame.timestamp_us = time_us;
    return frame;
}

std::vector<CanFrame> stable_sorted(const std::vector<std::vector<CanFrame>>& lists) {
    std::vector<CanFrame> all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    std::ranges::stable_sort(all, {}, &CanFrame::timestamp_us);
    return all;
}

std::vector<CanFrame> merged_vector(const std::vector<std::vector<CanFrame>>& lists) {
    std::vector<FrameList> frame_lists;
    for (const auto& list : lists) {
        FrameList frames;
        frames.append(std::span<const CanFrame>(list));
        frame_lists.push_back(std::move(frames));
    }
    const FrameList merged = merge_frame_lists_by_time(std::move(frame_lists));
    return merged.copy_range(0, merged.size());
}

TEST(FrameMerge, OrdersAsAStableSortOfTheListsInTurn) {
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const std::size_t count = 1 + random() % 4;
        const bool sorted = round % 4 != 3;
        std::vector<std::vector<CanFrame>> lists(count);
        for (std::uint32_t l = 0; l < count; ++l) {
            // Few distinct times: ties between and within lists are common; some lists are empty.
            const std::size_t length = random() % 3 == 0 ? 0 : random() % 9'000;
            std::vector<std::uint64_t> times(length);
            for (auto& t : times) t = random() % 2'000;
            if (sorted) std::ranges::sort(times);
            for (std::uint32_t i = 0; i < length; ++i) lists[l].push_back(marked(times[i], l, i));
        }
        ASSERT_EQ(merged_vector(lists), stable_sorted(lists)) << "round " << round;
    }
}

TEST(FrameMerge, TheLastFramesMayCarryTheLargestTime) {
    const std::vector<std::vector<CanFrame>> lists{{marked(5, 0, 0), marked(UINT64_MAX, 0, 1)},
                                                   {marked(UINT64_MAX, 1, 0)}};
    EXPECT_EQ(merged_vector(lists), stable_sorted(lists));
    EXPECT_TRUE(merged_vector({}).empty());
}

}  // namespace
}  // namespace narvo
