#pragma once

// xorshift64: a small generator whose sequence is the same on every run, for
// deterministic mutation tests.

#include <cstddef>
#include <cstdint>

namespace narvo::test {

struct Xorshift64 {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

}  // namespace narvo::test
