#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace narvo {

// Value passed as the frequency of a classic Kvaser channel: the predefined
// constant of 125k, 250k, 500k or 1M, else "Unsupported Kvaser bitrate: {}".
std::expected<long, std::string> kvaser_classic_bitrate(std::uint32_t bitrate);

// Value passed for one phase of a CAN FD channel: the rate in bit/s when custom
// timing is enabled, else the predefined FD constant of the rate, else
// "Unsupported Kvaser FD bitrate: {}".
std::expected<long, std::string> kvaser_bitrate_constant(std::uint32_t bitrate, bool custom_timing_enabled);

}  // namespace narvo
