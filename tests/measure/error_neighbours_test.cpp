/*
 * Checks how update_live_error_frames gives each error frame a normal frame on the same bus within
 * 2 ms, with signed distances in microseconds. Frames already held and the new batch go in
 * separately, and a batch joins the held frames only after its call. The error list carries over
 * between calls, so a later batch can still change the neighbour of an earlier error.
 */
#include "measure/error_neighbours.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

CanFrame normal(std::uint64_t t, std::uint32_t id, std::uint32_t bus = 1) {
    CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1}, bus);
    frame.timestamp_us = t;
    return frame;
}

CanFrame error_at(std::uint64_t t, std::uint32_t bus = 1) {
    CanFrame frame;
    frame.is_error = true;
    frame.bus = bus;
    frame.timestamp_us = t;
    return frame;
}

TEST(LiveErrorNeighbours, BeforeNeighbourIsReplacedByTheLastOneAfter) {
    FrameList frames;
    frames.push_back(normal(9'000, 0x100));  // from an earlier batch
    FrameList errors;
    const std::vector<CanFrame> first = {error_at(10'000)};
    update_live_error_frames(errors, frames, first);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].nearby_id, 0x100u);
    EXPECT_EQ(errors[0].nearby_delta_us, -1'000);

    frames.push_back(first[0]);
    const std::vector<CanFrame> second = {normal(11'000, 0x200, 2), normal(11'500, 0x200), normal(11'900, 0x300),
                                          normal(12'001, 0x400)};
    // The error is at 10'000, so 11'500 and 11'900 both qualify; the later one wins with 11'900 -
    // 10'000 = 1'900, although 9'000 is closer.
    update_live_error_frames(errors, frames, second);
    EXPECT_EQ(errors[0].nearby_id, 0x300u);  // bus 2 never counts; 12,001 is beyond 2 ms
    EXPECT_EQ(errors[0].nearby_delta_us, 1'900);
}

TEST(LiveErrorNeighbours, WindowIsInclusiveAndEqualTimesAreAfter) {
    FrameList frames;
    FrameList errors;
    const std::vector<CanFrame> batch = {normal(1'000, 0x10), error_at(3'000), error_at(5'000, 3), normal(5'000, 0x20, 3)};
    update_live_error_frames(errors, frames, batch);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].nearby_id, 0x10u);
    EXPECT_EQ(errors[0].nearby_delta_us, -2'000);
    EXPECT_EQ(errors[1].nearby_id, 0x20u);
    EXPECT_EQ(errors[1].nearby_delta_us, 0);

    FrameList lone;
    // One microsecond more than above: 3'001 - 1'000 = 2'001, so no neighbour is set.
    const std::vector<CanFrame> far = {normal(1'000, 0x10), error_at(3'001)};
    update_live_error_frames(lone, frames, far);
    EXPECT_FALSE(lone[0].nearby_id.has_value());
}

}  // namespace
}  // namespace narvo
