#pragma once

#include <algorithm>
#include <cstdint>

#include "can/frame.hpp"

namespace narvo {

// How a frame to be sent goes on the bus, read from its own flags.
struct TransmitFormat {
    // An FD frame: marked FD or carrying more than 8 bytes.
    bool fd = false;
    // Bit-rate switch, only for an FD frame that asks for it.
    bool bit_rate_switch = false;
    // A remote request, only for a classic frame flagged remote.
    bool remote = false;
    // The length code a remote request asks for (its dlc, at most 8).
    std::uint8_t remote_length = 0;
};

inline TransmitFormat transmit_format_of(const CanFrame& frame) noexcept {
    TransmitFormat format;
    format.fd = frame.is_fd || frame.data().size() > 8;
    format.bit_rate_switch = format.fd && frame.is_brs;
    format.remote = !format.fd && frame.is_remote;
    if (format.remote) format.remote_length = std::min<std::uint8_t>(frame.dlc, 8);
    return format;
}

}  // namespace narvo
