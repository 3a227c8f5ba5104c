#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <linux/can.h>

#include "can/frame.hpp"

namespace narvo {

// A frame as written to a raw CAN socket: `size` is CAN_MTU for classic frames
// and CANFD_MTU for CAN FD frames.
struct SocketCanWireFrame {
    canfd_frame frame{};
    std::size_t size = CAN_MTU;
};

// Converts a frame to send. FD payloads are padded with zeros to the next
// CAN FD length; classic remote frames carry the RTR flag and their length.
// Fails for an FD frame when the socket was not opened for CAN FD.
std::expected<SocketCanWireFrame, std::string> socketcan_frame_from_can_frame(const CanFrame& frame, bool fd_enabled);

// Converts a received frame (`size` bytes read from the socket). Error
// messages become error frames with the matching error kind.
CanFrame can_frame_from_socketcan(const canfd_frame& frame, std::size_t size);

}  // namespace narvo
