#pragma once

// On-wire duration of a frame, for the live bus-load estimate.

#include <cstdint>

#include "can/frame.hpp"

namespace narvo {

// Nanoseconds the frame occupies the bus: 23 bits for an error frame; the
// CAN FD formula (arbitration at the nominal rate, data at the data rate when
// the frame switches bit rate on an FD bus) for FD frames and frames longer
// than 8 bytes; the exact bit sequence with its stuff bits for classic frames.
// Rates below 1 count as 1; the result saturates.
std::uint64_t frame_wire_time_ns(const CanFrame& frame, std::uint32_t nominal_bitrate, std::uint32_t data_bitrate,
                                 bool is_fd_bus);

}  // namespace narvo
