#include "can/payload_pool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "base/channel.hpp"

namespace narvo {
namespace {

// Blocks held at the same time are distinct, whole and keep what was written.
TEST(PayloadPool, BlocksHeldTogetherAreDistinctAndKeepTheirBytes) {
    std::vector<std::uint8_t*> held;
    for (int i = 0; i < 5'000; ++i) {
        std::uint8_t* block = acquire_payload_block();
        std::memset(block, i & 0xFF, kPayloadBlockBytes);
        held.push_back(block);
    }
    EXPECT_EQ(std::set<std::uint8_t*>(held.begin(), held.end()).size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        for (std::size_t b = 0; b < kPayloadBlockBytes; ++b) ASSERT_EQ(held[i][b], i & 0xFF);
    }
    for (std::uint8_t* block : held) release_payload_block(block);
    release_payload_block(nullptr);
}

// The live road's pattern: blocks filled on producer threads, checked and
// given back on another, then taken again by producers; threads end midway
// and their blocks go back to the shared pool.
TEST(PayloadPool, BlocksMoveBetweenThreadsWithoutBeingHandedOutTwice) {
    auto [sender, receiver] = unbounded_channel<std::uint8_t*>();
    constexpr int kProducers = 4;
    constexpr int kBlocksEach = 20'000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, out = sender] {
            for (int i = 0; i < kBlocksEach; ++i) {
                std::uint8_t* block = acquire_payload_block();
                std::memset(block, p + 1, kPayloadBlockBytes);
                out.send(block);
            }
        });
    }
    sender.reset();
    std::thread consumer([in = std::move(receiver)]() mutable {
        int bad = 0;
        while (auto block = in.recv()) {
            const std::uint8_t mark = (*block)[0];
            for (std::size_t b = 0; b < kPayloadBlockBytes; ++b) bad += (*block)[b] != mark;
            // A block handed out twice at once would show another producer's mark.
            std::memset(*block, 0, kPayloadBlockBytes);
            release_payload_block(*block);
        }
        EXPECT_EQ(bad, 0);
    });
    for (auto& producer : producers) producer.join();
    consumer.join();
}

}  // namespace
}  // namespace narvo
