// Packed frames read back equal to the frames put in, whatever fields they
// carry, also after being replaced, copied from another storage and cut.

#include "measure/packed_frames.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

std::vector<CanFrame> every_kind_of_frame() {
    std::vector<CanFrame> frames;
    const std::vector<std::uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
    frames.push_back(new_can_frame(0x123, eight, 1));
    CanFrame fd = new_can_frame(0x18DAF110, std::vector<std::uint8_t>(64, 0xA5), 4'294'967'295U);
    fd.is_brs = true;
    fd.is_esi = true;
    fd.host_time_us = 77;
    frames.push_back(fd);
    frames.push_back(new_can_frame(0x7FF, std::vector<std::uint8_t>(12, 0x3C), 2));
    CanFrame remote = new_can_frame(0x10, {}, 3);
    remote.is_remote = true;
    remote.dlc = 15;  // a length code beyond the bytes held
    remote.is_rx = false;
    remote.direction_known = true;
    frames.push_back(remote);
    CanFrame error = new_can_frame(0, std::vector<std::uint8_t>{0xE0, 0x01}, 1);
    error.is_error = true;
    error.error_kind = 5;
    error.error_position = 25;
    error.nearby_id = 0x1ABCDEF0;
    error.nearby_is_extended = true;
    error.nearby_delta_us = -40;
    error.host_time_us = 0;
    frames.push_back(error);
    CanFrame counted = new_can_frame(0x55, std::vector<std::uint8_t>{9}, 1);
    counted.count = 40'000;
    counted.timestamp_us = UINT64_MAX;
    frames.push_back(counted);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].timestamp_us == 0) frames[i].timestamp_us = 1'000 * (i + 1);
    }
    return frames;
}

TEST(PackedFrames, EveryFieldComesBack) {
    const auto frames = every_kind_of_frame();
    PackedFrames packed;
    for (const CanFrame& frame : frames) packed.push_back(frame);
    ASSERT_EQ(packed.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(packed.frame(i), frames[i]) << "frame " << i;
        EXPECT_EQ(packed.timestamp_us(i), frames[i].timestamp_us);
    }

    // Copied record by record into another storage, in another order.
    PackedFrames copy;
    for (std::size_t i = frames.size(); i-- > 0;) copy.push_back_from(packed, i);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(copy.frame(frames.size() - 1 - i), frames[i]);
}

TEST(PackedFrames, ReplacingSwapsEveryKindForEveryOther) {
    const auto frames = every_kind_of_frame();
    for (std::size_t from = 0; from < frames.size(); ++from) {
        for (std::size_t to = 0; to < frames.size(); ++to) {
            PackedFrames packed;
            for (const CanFrame& frame : frames) packed.push_back(frame);
            packed.replace(from, frames[to]);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(packed.frame(i), i == from ? frames[to] : frames[i]) << from << " -> " << to << " at " << i;
            }
        }
    }
}

TEST(PackedFrames, CutFramesLeaveNoTraceInLaterOnes) {
    const auto frames = every_kind_of_frame();
    PackedFrames packed;
    for (const CanFrame& frame : frames) packed.push_back(frame);
    packed.truncate(1);
    // Frames pushed after the cut carry no host time or rare field of the frames cut.
    CanFrame plain = new_can_frame(0x42, std::vector<std::uint8_t>{1, 2}, 1);
    packed.push_back(plain);
    packed.push_back(frames[1]);
    ASSERT_EQ(packed.size(), 3u);
    EXPECT_EQ(packed.frame(0), frames[0]);
    EXPECT_EQ(packed.frame(1), plain);
    EXPECT_EQ(packed.frame(2), frames[1]);
}

}  // namespace
}  // namespace narvo
