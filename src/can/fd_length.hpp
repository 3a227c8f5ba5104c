#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace narvo {

// Payload lengths that the CAN FD length codes 0..15 stand for.
inline constexpr std::array<std::uint8_t, 16> kCanFdLengthOfCode{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The smallest CAN FD length code whose length holds `length` bytes (15 for anything above 48).
constexpr std::uint8_t can_fd_code_for_length(std::size_t length) noexcept {
    for (std::uint8_t code = 0; code < 15; ++code) {
        if (kCanFdLengthOfCode[code] >= length) return code;
    }
    return 15;
}

// The payload length of a CAN FD length code (codes above 15 count as 15).
constexpr std::size_t can_fd_length_for_code(std::uint8_t code) noexcept {
    return kCanFdLengthOfCode[code > 15 ? 15 : code];
}

// The valid CAN FD payload length that holds `length` bytes (10 gives 12; at most 64).
constexpr std::size_t can_fd_padded_length(std::size_t length) noexcept {
    return can_fd_length_for_code(can_fd_code_for_length(length));
}

}  // namespace narvo
