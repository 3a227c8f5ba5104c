#include "hardware/discovery/devices.hpp"

#include <algorithm>

#include "hardware/discovery/vendor.hpp"
#include "hardware/kvaser/driver.hpp"
#include "hardware/slcan/serial_ports.hpp"
#include "base/text_trim.hpp"

namespace narvo {

namespace {

bool has_channel_for(const DiscoveredDevice& device, const HardwareChannelConfig& input) {
    const std::uint32_t number = std::max<std::uint32_t>(input.device_channel, 1);
    return std::any_of(device.channels.begin(), device.channels.end(), [&](const DiscoveredChannel& channel) {
        return channel.number == number && (input.protocol != CanProtocol::CanFd || channel.fd_capable);
    });
}

}  // namespace

std::vector<DiscoveredDevice> usb_com_devices_from_ports(const std::vector<ComPortEntry>& ports) {
    std::vector<DiscoveredDevice> devices;
    devices.reserve(ports.size());
    for (const ComPortEntry& port : ports) {
        devices.push_back(DiscoveredDevice{port.device_identity,
                                           port.compatibility_id,
                                           port.description,
                                           {DiscoveredChannel{port.port_name, 1, 1, true}},
                                           port.identity_reliable,
                                           HardwareType::UsbCom});
    }
    return devices;
}

std::expected<std::vector<DiscoveredDevice>, std::string> discover_devices(HardwareType type) {
    switch (type) {
        case HardwareType::Vector: return discover_vector_devices();
        case HardwareType::Pcan: return discover_pcan_devices();
        case HardwareType::Kvaser: return discover_kvaser_devices();
        case HardwareType::UsbCom: return usb_com_devices_from_ports(enumerate_serial_ports());
        case HardwareType::Simulator:
        case HardwareType::SocketCan: break;
    }
    return std::vector<DiscoveredDevice>{};
}

DeviceDiscoveryReport build_device_discovery_report(std::vector<ComPortEntry> serial_ports) {
    DeviceDiscoveryReport report;
    report.devices[HardwareType::UsbCom] = usb_com_devices_from_ports(serial_ports);
    report.serial_ports = std::move(serial_ports);
    const std::pair<HardwareType, std::expected<std::uint32_t, std::string> (*)()> checks[] = {
        {HardwareType::Vector, &check_vector_driver},
        {HardwareType::Pcan, &check_pcan_driver},
        {HardwareType::Kvaser, &check_kvaser_driver},
    };
    for (const auto& [type, check] : checks) {
        auto& devices = report.devices[type];
        const auto count = check();
        if (!count) {
            report.driver_status[type] = DriverStatus::Missing;
            report.details[type] = count.error();
            continue;
        }
        if (*count == 0) {
            report.driver_status[type] = DriverStatus::NoChannel;
            continue;
        }
        report.driver_status[type] = DriverStatus::Ready;
        auto found = discover_devices(type);
        if (found) {
            devices = std::move(*found);
        } else {
            report.details[type] = found.error();
        }
    }
    return report;
}

void run_device_discovery(Sender<DeviceDiscoveryReport> report) {
    report.send(build_device_discovery_report(enumerate_serial_ports()));
}

std::optional<DiscoveredDevice> find_matching_device(const HardwareChannelConfig& input,
                                                     const std::vector<DiscoveredDevice>& devices) {
    const std::string_view key = trim_unicode(input.preferred_device_id);
    if (key.empty() || devices.empty()) return std::nullopt;
    const auto remembered = std::find_if(devices.begin(), devices.end(), [&](const DiscoveredDevice& device) {
        return device.identity == key && (input.session_device_confirmed || device.identity_reliable);
    });
    if (remembered != devices.end()) {
        if (has_channel_for(*remembered, input)) return *remembered;
        return std::nullopt;
    }
    if (input.has_reliable_device_identity()) return std::nullopt;
    std::optional<DiscoveredDevice> match;
    for (const DiscoveredDevice& device : devices) {
        if (device.compatibility_id != input.device_compatibility_id || !has_channel_for(device, input)) continue;
        if (match) return std::nullopt;
        match = device;
    }
    return match;
}

}  // namespace narvo
