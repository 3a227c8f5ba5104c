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

}  // namespace
}  // namespace narvo::platform
