/*
 * Checks arithmetic that stops at the limits of its type instead of wrapping, for widths from 8 to
 * 128 bits and for steady clock time points. Most tables pair the last input that still fits with
 * the first that does not, so a limit that is off by one shows up.
 */
#include "base/saturating.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace narvo {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(Saturating, AddStopsAtTheLargestValueOfItsType) {
    struct Case {
        std::uint64_t a, b, sum;
    };
    // The largest value less 1, plus 1, reaches the maximum exactly; plus 2 would wrap to 0 and is
    // held there instead.
    for (const Case c : {Case{0, 0, 0}, Case{2, 3, 5}, Case{kMax64 - 1, 1, kMax64}, Case{kMax64 - 1, 2, kMax64},
                         Case{kMax64, kMax64, kMax64}, Case{1, kMax64, kMax64}}) {
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    }
    // Narrow types stop at their own maximum, not at that of int.
    EXPECT_EQ(saturating_add(std::uint8_t{250}, 10), std::uint8_t{255});
    EXPECT_EQ(saturating_add(std::uint16_t{65'000}, 535), std::uint16_t{65'535});
    // 65,000 + 535 is exactly 65,535; one more would wrap to 0 in 16 bits.
    EXPECT_EQ(saturating_add(std::uint16_t{65'000}, 536), std::uint16_t{65'535});
    EXPECT_EQ(saturating_add(std::uint32_t{7}, 8), 15u);
    const unsigned __int128 max128 = ~static_cast<unsigned __int128>(0);
    EXPECT_TRUE(saturating_add(max128 - 5, kMax64) == max128);
    // Twice the 64-bit maximum fits in 128 bits, so the sum must not stop at the narrower type's
    // limit.
    EXPECT_TRUE(saturating_add(static_cast<unsigned __int128>(kMax64), kMax64) == static_cast<unsigned __int128>(kMax64) * 2);
}

TEST(Saturating, SubStopsAtZero) {
    EXPECT_EQ(saturating_sub(std::uint64_t{5}, 3), 2u);
    EXPECT_EQ(saturating_sub(std::uint64_t{3}, 5), 0u);
    EXPECT_EQ(saturating_sub(std::uint64_t{0}, kMax64), 0u);
    EXPECT_EQ(saturating_sub(kMax64, kMax64), 0u);
    EXPECT_EQ(saturating_sub(std::uint8_t{3}, 4), std::uint8_t{0});
}

TEST(Saturating, IncrementHoldsAtTheMaximum) {
    std::uint64_t count = kMax64 - 1;
    saturating_increment(count);
    EXPECT_EQ(count, kMax64);
    saturating_increment(count);
    EXPECT_EQ(count, kMax64);
    std::uint32_t channel = std::numeric_limits<std::uint32_t>::max();
    saturating_increment(channel);
    EXPECT_EQ(channel, std::numeric_limits<std::uint32_t>::max());
    std::uint8_t small = 254;
    saturating_increment(small);
    // The first call reaches 255, and the second must stay there rather than wrap to 0.
    saturating_increment(small);
    EXPECT_EQ(small, 255);
}

TEST(Saturating, MillisecondsAfterATimePointStopAtTheClocksLastTimePoint) {
    using Steady = std::chrono::steady_clock::time_point;
    const Steady t0{std::chrono::seconds(1000)};
    // The cast drops any part of a millisecond, so t0 plus room may fall just short of the clock's
    // end. The table expects room_ms to give the end itself, while one millisecond less is still
    // added exactly.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::max() - t0).count();
    const auto room_ms = static_cast<std::uint64_t>(room);
    struct Case {
        std::uint64_t milliseconds;
        Steady after;
    };
    for (const Case c : {Case{0, t0}, Case{250, t0 + std::chrono::milliseconds(250)},
                         Case{room_ms - 1, t0 + std::chrono::milliseconds(room - 1)}, Case{room_ms, Steady::max()},
                         Case{kMax64, Steady::max()}}) {
        EXPECT_EQ(saturating_add_milliseconds(t0, c.milliseconds), c.after) << c.milliseconds;
    }
    EXPECT_EQ(saturating_add_milliseconds(Steady::max(), 1), Steady::max());
}

// Evaluated while compiling, so the build fails if the function stops being usable in constant
// expressions.
static_assert(saturating_add(std::uint64_t{1}, 2) == 3);

}  // namespace
}  // namespace narvo
