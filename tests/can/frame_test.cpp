/*
 * Builds CAN frames and checks how their payload is stored, copied, compared and written as text.
 * new_can_frame keeps up to 8 bytes inside the frame and puts longer payloads in an owned block,
 * and the copy, move and allocation tests rest on that split. The error texts are built from parts
 * joined by a middle dot, and a part appears only when the frame's fields call for it.
 */
#include "can/frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

std::vector<std::uint8_t> bytes_of(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Counting from 1 keeps zero out of the lengths used here, so storage that was merely zeroed
    // cannot pass for copied data.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i + 1);
    return v;
}

TEST(CanFrame, PayloadStorageFollowsLength) {
    struct Case { std::size_t given; std::uint8_t dlc; bool owned; bool fd; };
    // The dlc field holds the byte count, not the coded CAN FD length: 9 bytes give 9. The ninth
    // byte is also what switches to owned storage and sets the FD flag, and 70 bytes are cut to
    // 64.
    for (const auto& c : {Case{0, 0, false, false}, Case{8, 8, false, false}, Case{9, 9, true, true},
                          Case{64, 64, true, true}, Case{70, 64, true, true}}) {
        const auto data = bytes_of(c.given);
        const CanFrame f = new_can_frame(0x123, data, 2);
        EXPECT_EQ(f.dlc, c.dlc) << c.given;
        EXPECT_EQ(f.payload.is_owned(), c.owned) << c.given;
        EXPECT_EQ(f.is_fd, c.fd) << c.given;
        ASSERT_EQ(f.data().size(), c.dlc);
        for (std::size_t i = 0; i < c.dlc; ++i) EXPECT_EQ(f.data()[i], data[i]);
        EXPECT_EQ(f.count, 1u);
        EXPECT_TRUE(f.is_rx);
        EXPECT_EQ(f.bus, 2u);
    }
}

TEST(CanFrame, ExtendedFromIdentifierAlone) {
    EXPECT_FALSE(new_can_frame(0x7FF, {}, 1).is_extended);
    EXPECT_TRUE(new_can_frame(0x800, {}, 1).is_extended);
}

TEST(CanFrame, CopyAndEqualityCompareStorage) {
    const auto data = bytes_of(12);
    CanFrame a = new_can_frame(0x18DAF110, data, 1);
    CanFrame b = a;
    EXPECT_EQ(a, b);
    // Each copy has its own bytes, so the write to b below must not reach a.
    EXPECT_NE(a.data().data(), b.data().data());
    b.payload.owned_data()[0] = 0xEE;
    EXPECT_NE(a, b);
    // An inline payload never equals an owned one, even with the same bytes.
    const auto eight = bytes_of(8);
    CanFrame inline_frame = new_can_frame(1, eight, 1);
    CanFrame owned_frame = inline_frame;
    owned_frame.payload = FramePayload(bytes_of(9));
    owned_frame.dlc = 9;
    EXPECT_NE(inline_frame, owned_frame);
}

TEST(CanFrame, DataHex) {
    const std::uint8_t three[] = {0x0A, 0xFF, 0x10};
    const std::uint8_t one[] = {0x0F};
    EXPECT_EQ(new_can_frame(1, three, 1).data_hex(), "0A FF 10");
    EXPECT_EQ(new_can_frame(1, one, 1).data_hex(), "0F");
    EXPECT_EQ(new_can_frame(1, {}, 1).data_hex(), "");
}

TEST(CanFrame, DescribeError) {
    auto error_frame = [](std::uint8_t kind, std::vector<std::uint8_t> data) {
        CanFrame f = new_can_frame(0, data, 1);
        f.is_error = true;
        f.error_kind = kind;
        return f;
    };
    CanFrame stuff = error_frame(3, {5, 0});
    stuff.direction_known = true;
    stuff.error_position = 10;
    EXPECT_EQ(stuff.describe_error(), "Stuff Error \u00B7 Rx \u00B7 Data field \u00B7 TxErr 5 \u00B7 RxErr 0");

    // The same three data bytes are read as error counters for kind 13 and left out for kind 1.
    EXPECT_EQ(error_frame(13, {1, 2, 3}).describe_error(), "Error Passive \u00B7 TxErr 1 \u00B7 RxErr 2");
    EXPECT_EQ(error_frame(1, {1, 2, 3}).describe_error(), "Bit Error");

    CanFrame bus_off = error_frame(14, {});
    bus_off.direction_known = true;
    bus_off.is_rx = false;
    // The direction is known here, yet Bus Off prints no Tx or Rx part.
    EXPECT_EQ(bus_off.describe_error(), "Bus Off");

    for (std::uint8_t code : std::initializer_list<std::uint8_t>{1, 16, 20, 21, 22, 29, 200}) {
        CanFrame f = error_frame(0, {});
        f.error_position = code;
        EXPECT_EQ(f.describe_error(), "Error Frame \u00B7 Position code " + std::to_string(code));
    }
    CanFrame unknown = error_frame(0, {});
    // A position of 0 differs from one never set: 0 prints "Position unknown", while the kind 99
    // frame below, with none set, prints no position part.
    unknown.error_position = 0;
    EXPECT_EQ(unknown.describe_error(), "Error Frame \u00B7 Position unknown");
    EXPECT_EQ(error_frame(99, {}).describe_error(), "Error Frame");

    CanFrame near = error_frame(0, {});
    near.nearby_id = 0x1A0;
    // The sign selects the word and the size is printed in milliseconds: -1250 us becomes "1.250
    // ms before", and 0 counts as after.
    near.nearby_delta_us = -1250;
    EXPECT_EQ(near.describe_error(), "Error Frame \u00B7 Nearby 0x1A0 (1.250 ms before, inferred)");
    near.nearby_id = 0x5;
    near.nearby_delta_us = 0;
    EXPECT_EQ(near.describe_error(), "Error Frame \u00B7 Nearby 0x005 (0.000 ms after, inferred)");
    // The flag alone widens the identifier from three hex digits to eight; the value 0x5 is
    // unchanged.
    near.nearby_is_extended = true;
    EXPECT_EQ(near.describe_error(), "Error Frame \u00B7 Nearby 0x00000005 (0.000 ms after, inferred)");
}

}  // namespace
}  // namespace narvo

#include "support/allocation_counter.hpp"

namespace narvo {
namespace {

TEST(CanFrame, ClassicFramesAllocateNothing) {
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The counter belongs to this thread, so work on other threads cannot disturb the difference.
    const std::size_t before = test::allocations_on_this_thread();
    CanFrame built = new_can_frame(0x123, data, 1);
    CanFrame copied = built;
    CanFrame moved = std::move(copied);
    CanFrame assigned;
    assigned = moved;
    assigned = std::move(moved);
    EXPECT_EQ(test::allocations_on_this_thread(), before);
    EXPECT_EQ(assigned, built);
}

#if !defined(__SANITIZE_ADDRESS__)  // there every payload block is its own allocation
TEST(CanFrame, FdPayloadCopiesComeFromThePoolWithoutHeapCalls) {
    std::vector<std::uint8_t> fd(64);
    for (std::size_t i = 0; i < fd.size(); ++i) fd[i] = static_cast<std::uint8_t>(i);
    CanFrame owned = new_can_frame(0x123, fd, 1);  // may fill this thread's share of the pool
    std::vector<CanFrame> copies;
    // Reserved before the count starts, otherwise the vector's own growth would show up as heap
    // calls.
    copies.reserve(100);
    const std::size_t before = test::allocations_on_this_thread();
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 100; ++i) copies.push_back(owned);
        // Clearing gives the 100 blocks back, so each round can take them again and at most 100
        // copies are alive at once.
        copies.clear();
    }
    EXPECT_EQ(test::allocations_on_this_thread(), before);
    EXPECT_EQ(CanFrame(owned).data().size(), 64u);
    // The temporary copy lives until the end of the full expression, so the iterator into its
    // bytes stays valid throughout the comparison.
    EXPECT_TRUE(std::equal(fd.begin(), fd.end(), CanFrame(owned).data().begin()));
}
#endif

TEST(CanFrame, SelfMoveKeepsTheOwnedPayload) {
    std::vector<std::uint8_t> data(20, 0xAB);
    CanFrame frame = new_can_frame(1, data, 1);
    // Going through a reference keeps compilers from warning about a plain self-move. An
    // assignment that released its old block before taking the new one would lose the payload
    // here.
    CanFrame& alias = frame;
    frame.payload = std::move(alias.payload);
    EXPECT_EQ(frame.data().size(), 20u);
}

}  // namespace
}  // namespace narvo
