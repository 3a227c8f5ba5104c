#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/config.hpp"

namespace narvo {

// One channel of an attached interface as discovery reports it.
struct DiscoveredChannel {
    std::string name;
    std::uint32_t number = 0;            // channel number on the device, from 1 (an input's device_channel)
    std::uint32_t physical_channel = 0;  // the number the back end opens (an input's physical_channel)
    bool fd_capable = false;

    friend bool operator==(const DiscoveredChannel&, const DiscoveredChannel&) = default;
};

// One attached interface with its identity keys.
struct DiscoveredDevice {
    std::string identity;          // finds this physical device again
    std::string compatibility_id;  // finds an equivalent device
    std::string display_name;
    std::vector<DiscoveredChannel> channels;  // ascending by number
    bool identity_reliable = false;           // the identity rests on a serial number or device id
    HardwareType hardware_type = HardwareType::UsbCom;

    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// One serial port with the keys of the device behind it.
struct ComPortEntry {
    std::string port_name;  // the device path, for example "/dev/ttyUSB0"
    std::string description;
    std::string device_identity;
    std::string compatibility_id;
    bool identity_reliable = false;

    friend bool operator==(const ComPortEntry&, const ComPortEntry&) = default;
};

enum class DriverStatus : std::uint8_t {
    Ready = 0,
    NoChannel = 1,
    Missing = 2,  // the driver check failed
};

}  // namespace narvo
