#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hardware/discovery/types.hpp"
#include "hardware/config.hpp"
#include "base/channel.hpp"

namespace narvo {

// What one background discovery pass found, for the Hardware Inputs window.
struct DeviceDiscoveryReport {
    std::vector<ComPortEntry> serial_ports;
    std::map<HardwareType, DriverStatus> driver_status;            // Vector, Pcan and Kvaser
    std::map<HardwareType, std::vector<DiscoveredDevice>> devices;  // UsbCom, Vector, Pcan and Kvaser
    std::map<HardwareType, std::string> details;                    // an error text per vendor, when there is one
};

// The devices of one hardware type attached right now (empty for Simulator and SocketCan).
std::expected<std::vector<DiscoveredDevice>, std::string> discover_devices(HardwareType type);

// One USB-COM device per serial port, in list order.
std::vector<DiscoveredDevice> usb_com_devices_from_ports(const std::vector<ComPortEntry>& ports);

// Driver checks and discovery of every vendor, with the given serial ports.
DeviceDiscoveryReport build_device_discovery_report(std::vector<ComPortEntry> serial_ports);

// Body of the window's discovery thread: sends one report (dropped when the receiver is gone).
void run_device_discovery(Sender<DeviceDiscoveryReport> report);

// The device of the list that an input refers to, if any.
std::optional<DiscoveredDevice> find_matching_device(const HardwareChannelConfig& input,
                                                     const std::vector<DiscoveredDevice>& devices);

}  // namespace narvo
