#include "platform/memory_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace narvo::platform {
namespace {

// Faulting pages in changes no byte: not those of the range, nor those of
// neighbours that share its first and last pages.
TEST(MemoryPages, FaultingInKeepsEveryByte) {
    std::vector<std::uint8_t> block(12u << 20);
    std::iota(block.begin(), block.end(), std::uint8_t{7});
    const std::vector<std::uint8_t> before = block;
    fault_in_pages(block.data() + 1'000, block.size() - 5'000);
    fault_in_pages(block.data() + 3, 10);
    fault_in_pages(nullptr, 4'096);
    fault_in_pages(block.data(), 0);
    EXPECT_EQ(block, before);
}

// Large arrays start on a huge page boundary (so they can be backed by huge
// pages at all) and, like small ones, keep what is written to them as they grow.
TEST(MemoryPages, LargeArraysStartOnAHugePageAndKeepTheirBytes) {
    HugePageVector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < (3u << 20); ++i) {
        values.push_back(i * 7);
        if (values.size() * sizeof(std::uint32_t) >= kHugePageBytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u);
        }
    }
    for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 7);
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), 63u);
}

}  // namespace
}  // namespace narvo::platform
