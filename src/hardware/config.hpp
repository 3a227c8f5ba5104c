#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "can/bus_number.hpp"

namespace narvo {

// Kind of interface behind a hardware input. The enumerator name is the stored form.
enum class HardwareType : std::uint8_t {
    Simulator = 0,
    Vector = 1,
    Pcan = 2,
    Kvaser = 3,
    SocketCan = 4,
    UsbCom = 5,
};

// "Simulator", "Vector", "Peak", "Kvaser", "SocketCAN", "USB-COM".
std::string_view hardware_type_label(HardwareType type);
// The stored variant name: "Simulator", "Vector", "Pcan", "Kvaser", "SocketCan", "UsbCom".
std::string_view hardware_type_variant_name(HardwareType type);

enum class CanProtocol : std::uint8_t {
    Can20 = 0,
    CanFd = 1,
};

// "CAN 2.0" or "CAN-FD".
std::string_view can_protocol_label(CanProtocol protocol);

// The values an input's numbers may take where they are typed in: a nominal
// bit rate up to CAN's 1 Mbit/s, a CAN FD data-phase rate up to the 12 Mbit/s
// of the fastest supported adapters, and a serial read timeout of 10 ms to 5 s.
struct HardwareValueRange {
    std::uint32_t min;
    std::uint32_t max;
};
inline constexpr HardwareValueRange kNominalBitrateRange{1'000, 1'000'000};
inline constexpr HardwareValueRange kDataBitrateRange{1'000, 12'000'000};
inline constexpr HardwareValueRange kSerialTimeoutMsRange{10, 5'000};

// Explicit bit timing of one phase (arbitration or CAN FD data).
struct CanBitTimingConfig {
    bool enabled = false;
    std::uint32_t prescaler = 1;
    std::uint32_t tseg1 = 13;
    std::uint32_t tseg2 = 2;
    std::uint32_t sjw = 1;

    friend bool operator==(const CanBitTimingConfig&, const CanBitTimingConfig&) = default;
};

// One hardware input: a CAN interface channel mapped to one project bus.
struct HardwareChannelConfig {
    bool enabled = true;
    std::string name;
    HardwareType hardware_type = HardwareType::Simulator;
    // The serial port for UsbCom, the interface name for SocketCan, an adapter identity otherwise.
    std::string device;
    std::string preferred_device_id;
    std::string device_compatibility_id;
    std::string device_display_name;
    // Stored verdict on preferred_device_id; empty means judge from the key.
    std::optional<bool> preferred_device_identity_reliable;
    // Channel number on the remembered device, from 1; 0 = none chosen.
    std::uint32_t device_channel = 0;
    bool lock_to_device = false;
    // Runtime only: a device was confirmed for this input in this session. Never stored.
    bool session_device_confirmed = false;
    std::uint32_t physical_channel = 1;
    BusNumber logical_bus = 1;
    CanProtocol protocol = CanProtocol::Can20;
    std::uint32_t baudrate = 500000;
    std::uint32_t data_baudrate = 2000000;
    std::uint32_t serial_baudrate = 921600;
    std::uint32_t timeout_ms = 100;
    CanBitTimingConfig nominal_timing;
    CanBitTimingConfig data_timing;

    // The one input that stands for a project without an input list.
    static HardwareChannelConfig from_single_hardware(HardwareType hardware_type,
                                                      std::optional<std::string> vector_dll_path,
                                                      std::uint32_t channel, CanProtocol protocol,
                                                      std::uint32_t baudrate, std::uint32_t data_baudrate,
                                                      std::string usb_com_port, std::uint32_t usb_serial_baudrate,
                                                      std::uint32_t usb_timeout_ms, std::string socketcan_interface);

    // Whether the remembered device identity names one physical device.
    [[nodiscard]] bool has_reliable_device_identity() const;

    friend bool operator==(const HardwareChannelConfig&, const HardwareChannelConfig&) = default;
};

}  // namespace narvo
