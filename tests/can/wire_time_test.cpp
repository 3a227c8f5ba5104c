/*
 * Checks how long a frame occupies the bus, in nanoseconds, for error, CAN FD and classic frames.
 * Error and FD frames are held against fixed bit counts, with FD bits divided between the nominal
 * and the data rate. Classic frames depend on their content through bit stuffing, so they are held
 * against reference_classic_bits, which lays out the frame bit by bit, over fixed, stepped and
 * seeded random frames.
 */
#include "can/wire_time.hpp"

#include <random>

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

CanFrame fd_frame(std::size_t length, bool extended, bool brs) {
    CanFrame frame = new_can_frame(extended ? 0x18FF0001 : 0x123, std::vector<std::uint8_t>(length, 0x55), 1);
    frame.is_extended = extended;
    frame.is_fd = true;
    frame.is_brs = brs;
    return frame;
}

TEST(FrameWireTime, ErrorAndFdFormulas) {
    CanFrame error;
    error.is_error = true;
    // An error frame counts as 23 bits, here of 2000 ns each. At 1 bit/s below, the same 23 bits
    // no longer fit in 32-bit nanoseconds.
    EXPECT_EQ(frame_wire_time_ns(error, 500'000, 2'000'000, false), 46'000u);
    EXPECT_EQ(frame_wire_time_ns(error, 1, 1, false), 23'000'000'000u);
    EXPECT_EQ(frame_wire_time_ns(error, 0, 0, false), 23'000'000'000u);  // a rate of 0 counts as 1

    // 34 arbitration bits and 10 * 8 + 33 data bits make 147 bits of 2000 ns. With bit rate
    // switching the 113 data bits take 500 ns each, which gives 124,500 ns.
    EXPECT_EQ(frame_wire_time_ns(fd_frame(8, false, false), 500'000, 2'000'000, true), 294'000u);
    EXPECT_EQ(frame_wire_time_ns(fd_frame(8, false, true), 500'000, 2'000'000, true), 124'500u);
    // The last argument is false, so the data rate is ignored although the frame asks for
    // switching.
    EXPECT_EQ(frame_wire_time_ns(fd_frame(8, false, true), 500'000, 2'000'000, false), 294'000u);
    // 20 bytes: CRC-21, data bits 238; 64 bytes: 678; both with 34 arbitration bits.
    EXPECT_EQ(frame_wire_time_ns(fd_frame(20, false, false), 1'000'000, 1, false), (34u + 238u) * 1000u);
    // Data bits are 10 per byte plus a constant, 38 for the longer CRC: 640 + 38 = 678. The
    // 12-byte case below has 33.
    EXPECT_EQ(frame_wire_time_ns(fd_frame(64, false, false), 1'000'000, 1, false), (34u + 678u) * 1000u);
    EXPECT_EQ(frame_wire_time_ns(fd_frame(64, true, false), 1'000'000, 1, false), (57u + 678u) * 1000u);
    CanFrame long_classic = fd_frame(12, false, false);
    long_classic.is_fd = false;  // more than 8 bytes is timed as CAN FD even without the flag
    EXPECT_EQ(frame_wire_time_ns(long_classic, 1'000'000, 1, false), (34u + 10 * 12 + 33) * 1000u);
}

// Reference: the classic frame's bits built in full, then CRC-15 and the
// stuff count taken over the whole vector.
std::uint64_t reference_classic_bits(const CanFrame& f) {
    std::vector<int> bits{0};
    const auto put = [&](std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bits.push_back(static_cast<int>((value >> i) & 1));
    };
    if (f.is_extended) {
        // The 29-bit identifier is sent in two parts, the upper 11 bits first, with the two
        // recessive bits SRR and IDE between them and the lower 18.
        put(f.id >> 18, 11);
        put(0b11, 2);
        put(f.id & 0x3FFFF, 18);
        put(f.is_remote ? 1 : 0, 1);
        put(0, 2);
    } else {
        put(f.id, 11);
        put(f.is_remote ? 1 : 0, 1);
        put(0, 2);
    }
    put(f.dlc, 4);
    if (!f.is_remote) {
        for (std::uint8_t byte : f.data()) put(byte, 8);
    }
    // Taken before the CRC is appended, which is why the result adds 15 separately.
    const std::size_t b = bits.size();
    std::uint32_t crc = 0;
    for (int bit : bits) {
        const int next = bit ^ static_cast<int>((crc >> 14) & 1);
        crc = (crc << 1) & 0x7FFF;
        if (next) crc ^= 0x4599;
    }
    // The CRC itself is subject to stuffing, so it must join the bits before the count below, but
    // only after the loop that computes it.
    put(crc, 15);
    std::uint64_t stuff = 0;
    int last = -1;
    int run = 0;
    for (int bit : bits) {
        run = bit == last ? run + 1 : 1;
        last = bit;
        if (run == 5) {
            ++stuff;
            // The stuff bit is the opposite of the five before it and starts the next run itself:
            // after 00000 the stuffed 1 needs only four more ones to call for another stuff bit.
            last = !bit;
            run = 1;
        }
    }
    // The closing 13 bits are never stuffed: CRC delimiter, two acknowledge bits, seven
    // end-of-frame bits and three of interframe space.
    return b + 15 + stuff + 13;
}

TEST(FrameWireTime, ClassicFramesCountTheirStuffBits) {
    std::vector<CanFrame> frames = {
        new_can_frame(0, std::vector<std::uint8_t>{0x00}, 1),
        new_can_frame(0x7FF, std::vector<std::uint8_t>(8, 0xFF), 1),
        new_can_frame(0x2AA, std::vector<std::uint8_t>{0x55, 0xAA, 0x55}, 1),
        new_can_frame(0x18FF0001, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, 1),
        new_can_frame(0x100, {}, 1),
    };
    for (std::uint32_t id = 0; id < 0x800; id += 37) frames.push_back(new_can_frame(id, std::vector<std::uint8_t>{static_cast<std::uint8_t>(id), 0, 0xF0}, 1));
    // Every length, standard and extended identifiers, runs across byte boundaries.
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(i % 9));
        // Every third frame is made of 0xFF and 0x00 bytes only, which gives the long runs that
        // purely random bytes seldom have.
        for (auto& byte : data) byte = static_cast<std::uint8_t>(i % 3 == 0 ? (random() & 1 ? 0xFF : 0x00) : random());
        // Setting bit 11 keeps a small random value from falling to 0x7FF or below, where
        // new_can_frame would build a standard frame.
        const std::uint32_t id = i % 2 ? static_cast<std::uint32_t>(random() & 0x1FFFFFFF) | 0x800 : static_cast<std::uint32_t>(random() & 0x7FF);
        frames.push_back(new_can_frame(id, data, 1));
    }
    for (const CanFrame& frame : frames) {
        EXPECT_EQ(frame_wire_time_ns(frame, 1'000'000, 1, false), reference_classic_bits(frame) * 1000) << frame.id;
        EXPECT_EQ(frame_wire_time_ns(frame, 500'000, 1, false), reference_classic_bits(frame) * 2000) << frame.id;
    }
    // Identifier 0 with a zero byte: the 27 zero bits from SOF on are stuffed.
    EXPECT_GT(reference_classic_bits(frames[0]), 27u + 15 + 13);

    CanFrame remote = new_can_frame(0x123, std::vector<std::uint8_t>{1, 2, 3, 4}, 1);
    remote.is_remote = true;
    CanFrame empty_remote = new_can_frame(0x123, {}, 1);
    empty_remote.is_remote = true;
    // The length code is itself among the stuffed and CRC-covered bits, so it has to match the
    // other frame's 4 for the two times to be comparable.
    empty_remote.dlc = 4;
    // A remote frame carries no data bits whatever its length code says.
    EXPECT_EQ(frame_wire_time_ns(remote, 500'000, 1, false), frame_wire_time_ns(empty_remote, 500'000, 1, false));
}

}  // namespace
}  // namespace narvo
