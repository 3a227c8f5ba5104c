#pragma once

// A message on a bus as frames name it: (bus, identifier), and its hash.

#include <cstdint>
#include <functional>
#include <utility>

namespace narvo {

using BusMessage = std::pair<std::uint32_t, std::uint32_t>;  // (bus, message id)

struct BusMessageHasher {
    std::size_t operator()(const BusMessage& key) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(key.first) << 32) | key.second);
    }
};

}  // namespace narvo
