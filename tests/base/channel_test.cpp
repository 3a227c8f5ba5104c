/*
 * Runs real threads and single-threaded sequences against the channel and the lock-guarded Shared
 * value. Values go in through copyable senders and come out of one receiver, singly or in batches,
 * in the order each sender queued them. A receive that yields nothing reports Empty, Timeout or
 * Disconnected, and which one depends on whether a sender still exists. The short sleeps only make
 * the blocking case likely; the expectations also hold if a thread starts late.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace narvo {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersDeliverEveryValueInPerProducerOrder) {
    auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread owns a copy of the sender, so the channel stays connected until the last
        // producer has finished.
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send({p, i}));
        });
    }
    // The test's own sender must go too: while it lived, recv would wait for more values after the
    // producers ended, and the loop below would never finish.
    tx.reset();
    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (auto item = rx.recv()) {
        // Producers may interleave freely, so order is checked per producer: each index must be
        // exactly the next one expected from that thread.
        EXPECT_EQ(item->second, next[static_cast<std::size_t>(item->first)]++);
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, kProducers * kPerProducer);
}

// Single receives and batch receives mixed, into an empty vector (which
// trades its room with the queue), a vector already holding values, and
// another container: every value arrives once, in order.
TEST(Channel, BatchAndSingleReceivesKeepOrder) {
    auto [tx, rx] = unbounded_channel<std::unique_ptr<int>>();
    int sent = 0;
    std::vector<int> got;
    const auto send = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(sent++)));
    };
    std::vector<std::unique_ptr<int>> batch;
    for (int round = 0; round < 50; ++round) {
        // Sizes run from 1 in round 0 to 1814 in round 49, so small and large batches both occur.
        send(round * 37 % 3000 + 1);
        for (int k = 0; k < round % 4; ++k) {
            if (auto one = rx.try_recv()) got.push_back(**one);
        }
        if (round % 3 == 0) {
            std::deque<std::unique_ptr<int>> other;
            rx.try_recv_all(other);
            for (auto& v : other) got.push_back(*v);
            continue;
        }
        if (round % 3 == 1) batch.clear();  // else the new values go after those already held
        // Values held from the round before were already recorded in got; reading starts after
        // them.
        const std::size_t held = batch.size();
        const std::size_t n = rx.try_recv_all(batch);
        ASSERT_EQ(batch.size(), held + n);
        for (std::size_t i = held; i < batch.size(); ++i) got.push_back(*batch[i]);
    }
    std::vector<int> expected(static_cast<std::size_t>(sent));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(got, expected);
    RecvStatus status{};
    // The sender is still alive, so a drained queue reports Empty, not Disconnected.
    EXPECT_EQ(rx.try_recv_all(batch, &status), 0u);
    EXPECT_EQ(status, RecvStatus::Empty);
}

TEST(Channel, BoundedSendWaitsForRoom) {
    auto [tx, rx] = bounded_channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    EXPECT_FALSE(tx.try_send(3));
    std::atomic<bool> third_sent{false};
    std::thread producer([&, tx = tx] {
        tx.send(3);
        third_sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(third_sent.load());
    // Taking 1 frees one of the two places, which lets the waiting send of 3 complete.
    EXPECT_EQ(rx.recv(), 1);
    // Joining first makes the flag certain to be set when it is read.
    producer.join();
    EXPECT_TRUE(third_sent.load());
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, DisconnectionIsSeenFromBothEnds) {
    {
        auto [tx, rx] = unbounded_channel<int>();
        tx.send(5);
        tx.reset();
        RecvStatus status{};
        EXPECT_EQ(rx.try_recv(&status), 5);  // queued values outlive the senders
        EXPECT_FALSE(rx.try_recv(&status).has_value());
        EXPECT_EQ(status, RecvStatus::Disconnected);
        EXPECT_FALSE(rx.recv().has_value());
    }
    {
        auto [tx, rx] = bounded_channel<int>(1);
        tx.send(1);
        // The one place is taken, so this send can end only by failing.
        std::thread blocked([tx = tx] { EXPECT_FALSE(tx.send(2)); });
        std::this_thread::sleep_for(10ms);
        rx.close();  // wakes the blocked sender with a failure
        blocked.join();
        EXPECT_FALSE(tx.is_connected());
        EXPECT_FALSE(tx.send(3));
    }
}

TEST(Channel, TimedReceive) {
    auto [tx, rx] = unbounded_channel<int>();
    RecvStatus status{};
    EXPECT_FALSE(rx.recv_timeout(5ms, &status).has_value());
    EXPECT_EQ(status, RecvStatus::Timeout);
    EXPECT_FALSE(rx.try_recv(&status).has_value());
    EXPECT_EQ(status, RecvStatus::Empty);
    std::thread late([tx = tx] {
        std::this_thread::sleep_for(5ms);
        tx.send(9);
    });
    // Five seconds is just a ceiling: the call returns once 9 arrives.
    EXPECT_EQ(rx.recv_timeout(5s, &status), 9);
    late.join();
}

TEST(Shared, SerialisesAccess) {
    Shared<std::vector<int>> shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            // Unguarded push_back calls from four threads would race; under the lock all 4 × 1000
            // ones are kept.
            for (int i = 0; i < 1000; ++i) shared.with([](auto& v) { v.push_back(1); });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.with([](const auto& v) { return std::accumulate(v.begin(), v.end(), 0); }), 4000);
}

}  // namespace
}  // namespace narvo
