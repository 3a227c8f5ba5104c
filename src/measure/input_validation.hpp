#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "hardware/discovery/types.hpp"
#include "hardware/config.hpp"

namespace narvo {

// Every configuration problem of the enabled inputs, in list order; empty when all are valid.
std::vector<std::string> validate_hardware_inputs(const std::vector<HardwareChannelConfig>& inputs);

// Identifies one physical input ("Kvaser|kvaser:...|2", "UsbCom|/dev/ttyusb0");
// empty for Simulator inputs.
std::string physical_input_key(const HardwareChannelConfig& input);

// Lists the devices of one hardware type attached right now.
using DeviceDiscovery = std::function<std::expected<std::vector<DiscoveredDevice>, std::string>(HardwareType)>;

// An automatic mapping of inputs to a compatible replacement device.
struct DeviceMappingNotice {
    std::vector<BusNumber> buses;
    std::string text;

    friend bool operator==(const DeviceMappingNotice&, const DeviceMappingNotice&) = default;
};

struct ResolvedInputs {
    std::vector<HardwareChannelConfig> inputs;
    std::vector<DeviceMappingNotice> notices;
};

// Binds the enabled inputs that remember a device to a device attached now
// (the remembered one, or exactly one free compatible replacement). The result
// is a resolved copy of the list; the error is the discovery failure or every
// problem text joined by single blanks.
std::expected<ResolvedInputs, std::string> resolve_input_devices(const std::vector<HardwareChannelConfig>& inputs,
                                                                 const DeviceDiscovery& discover);

}  // namespace narvo
