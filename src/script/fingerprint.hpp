#pragma once

// FNV-1a over the inputs of a fingerprint: what the runtime hashes to see that
// the scripts' sources, or what the timer worker runs on, changed.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace narvo {

class Fingerprint {
public:
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value_ ^= p[i];
            value_ *= 0x100000001B3ULL;
        }
    }
    void number(std::uint64_t n) {
        unsigned char le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(n >> (8 * i));
        bytes(le, 8);
    }
    void text(std::string_view t) {
        bytes(t.data(), t.size());
        const unsigned char end = 0xFF;
        bytes(&end, 1);
    }
    [[nodiscard]] std::uint64_t value() const { return value_ == 0 ? 1 : value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325ULL;
};

}  // namespace narvo
