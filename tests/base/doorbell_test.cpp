// A ring is kept until the waiter takes it: a ring before the wait is not lost.
#include "base/doorbell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace narvo {
namespace {

using namespace std::chrono_literals;

TEST(Doorbell, ARingBeforeTheWaitIsKeptAndTakenOnce) {
    Doorbell bell;
    bell.ring();
    bell.ring();
    EXPECT_TRUE(bell.wait_for(60s));
    EXPECT_FALSE(bell.wait_for(1ms)) << "the ring was taken by the first wait";
}

TEST(Doorbell, ARingFromAnotherThreadWakesTheWaiter) {
    Doorbell bell;
    std::jthread ringer([&] { bell.ring(); });
    EXPECT_TRUE(bell.wait_for(60s));
}

}  // namespace
}  // namespace narvo
