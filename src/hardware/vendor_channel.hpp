#pragma once

// The settings a vendor library back end opens its channel with, taken from
// the input once.

#include <cstdint>

#include "hardware/config.hpp"

namespace narvo {

struct VendorChannelSettings {
    CanBitTimingConfig nominal_timing;
    CanBitTimingConfig data_timing;
    std::uint32_t channel = 1;  // the interface's channel, from 1
    std::uint32_t bitrate = 0;
    std::uint32_t data_bitrate = 0;
    bool fd = false;
};

inline VendorChannelSettings vendor_channel_settings(const HardwareChannelConfig& input) {
    return VendorChannelSettings{input.nominal_timing, input.data_timing,   input.physical_channel,
                                 input.baudrate,       input.data_baudrate, input.protocol == CanProtocol::CanFd};
}

}  // namespace narvo
