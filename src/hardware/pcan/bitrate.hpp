#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "hardware/config.hpp"

namespace narvo {

// Classic bit-rate code of 125k, 250k, 500k or 1M, else "Unsupported Peak bitrate: {}".
std::expected<std::uint16_t, std::string> pcan_bitrate_code(std::uint32_t bitrate);

// The CAN FD bit-rate text handed to CAN_InitializeFD (80 MHz clock).
std::string pcan_fd_bitrate_string(std::uint32_t bitrate, std::uint32_t data_bitrate,
                                   const CanBitTimingConfig& nominal_timing, const CanBitTimingConfig& data_timing);

}  // namespace narvo
