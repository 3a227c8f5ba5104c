#pragma once

#include <cstddef>
#include <cstdint>

namespace narvo {

// CAN FD data length code of a payload length: 0..8 as is, then the next
// length of 12, 16, 20, 24, 32, 48 or 64 bytes (codes 9..15).
constexpr std::uint8_t can_fd_dlc_code(std::size_t length) {
    if (length <= 8) return static_cast<std::uint8_t>(length);
    if (length <= 12) return 9;
    if (length <= 16) return 10;
    if (length <= 20) return 11;
    if (length <= 24) return 12;
    if (length <= 32) return 13;
    if (length <= 48) return 14;
    return 15;
}

// Payload length of a CAN FD data length code; codes above 15 count as 15.
constexpr std::uint8_t can_fd_dlc_length(std::uint32_t code) {
    constexpr std::uint8_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return kLengths[code > 15 ? 15 : code];
}

}  // namespace narvo
