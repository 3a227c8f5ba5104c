#include "hardware/config.hpp"

#include "base/text_trim.hpp"

#include <utility>

namespace narvo {

std::string_view hardware_type_label(HardwareType type) {
    switch (type) {
        case HardwareType::Simulator: return "Simulator";
        case HardwareType::Vector: return "Vector";
        case HardwareType::Pcan: return "Peak";
        case HardwareType::Kvaser: return "Kvaser";
        case HardwareType::SocketCan: return "SocketCAN";
        case HardwareType::UsbCom: return "USB-COM";
    }
    return "Simulator";
}

std::string_view hardware_type_variant_name(HardwareType type) {
    switch (type) {
        case HardwareType::Simulator: return "Simulator";
        case HardwareType::Vector: return "Vector";
        case HardwareType::Pcan: return "Pcan";
        case HardwareType::Kvaser: return "Kvaser";
        case HardwareType::SocketCan: return "SocketCan";
        case HardwareType::UsbCom: return "UsbCom";
    }
    return "Simulator";
}

std::string_view can_protocol_label(CanProtocol protocol) {
    return protocol == CanProtocol::CanFd ? "CAN-FD" : "CAN 2.0";
}

HardwareChannelConfig HardwareChannelConfig::from_single_hardware(
    HardwareType hardware_type, std::optional<std::string> vector_dll_path, std::uint32_t channel,
    CanProtocol protocol, std::uint32_t baudrate, std::uint32_t data_baudrate, std::string usb_com_port,
    std::uint32_t usb_serial_baudrate, std::uint32_t usb_timeout_ms, std::string socketcan_interface) {
    HardwareChannelConfig config;
    config.name = "CAN 1";
    config.enabled = true;
    config.hardware_type = hardware_type;
    config.protocol = protocol;
    config.baudrate = baudrate;
    config.data_baudrate = data_baudrate;
    switch (hardware_type) {
        case HardwareType::Vector: config.device = std::move(vector_dll_path).value_or(std::string{}); break;
        case HardwareType::SocketCan: config.device = std::move(socketcan_interface); break;
        case HardwareType::UsbCom: config.device = std::move(usb_com_port); break;
        case HardwareType::Simulator:
        case HardwareType::Pcan:
        case HardwareType::Kvaser: break;
    }
    config.physical_channel = channel == 0 ? 1 : channel;
    config.device_channel = 0;
    config.logical_bus = 1;
    config.serial_baudrate = usb_serial_baudrate;
    config.timeout_ms = usb_timeout_ms;
    return config;
}

bool HardwareChannelConfig::has_reliable_device_identity() const {
    if (preferred_device_identity_reliable) return *preferred_device_identity_reliable;
    const std::string key = ascii_lower(preferred_device_id);
    if (key.empty()) return false;
    const auto contains = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    switch (hardware_type) {
        case HardwareType::Vector: return contains(":serial");
        case HardwareType::Pcan:
            return contains(":id") && !key.ends_with(":id00000000") && !key.ends_with(":id000000ff") &&
                   !key.ends_with(":idffffffff");
        case HardwareType::Kvaser: return key.starts_with("kvaser:") && !contains(":session-card");
        case HardwareType::UsbCom: return key.starts_with("usb:");
        case HardwareType::Simulator:
        case HardwareType::SocketCan: return false;
    }
    return false;
}

}  // namespace narvo
