/*
 * Checks the plain channel configuration: how one is built from single-hardware settings, when its
 * remembered device identity counts as reliable, and how types and protocols are labelled. The
 * helper single passes a serial port and an interface name on every call, so the tests can see
 * which source the type selects. Reliability is decided by a stored verdict first and by the form
 * of the identity key only when there is none.
 */
#include "hardware/config.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

HardwareChannelConfig single(HardwareType type, std::uint32_t channel, std::optional<std::string> dll = std::nullopt) {
    // Apart from type, library path and channel the arguments are fixed and differ from the
    // defaults, so a value that is not carried over is noticed.
    return HardwareChannelConfig::from_single_hardware(type, std::move(dll), channel, CanProtocol::CanFd, 250000,
                                                       4000000, "/dev/ttyUSB3", 115200, 50, "can0");
}

TEST(HardwareChannelConfig, SingleHardwareTakesTheDeviceOfItsType) {
    struct Case {
        HardwareType type;
        std::optional<std::string> dll;
        std::string device;
    };
    // UsbCom takes the serial port, SocketCan the interface name and Vector the library path, or
    // nothing if no path is given. The remaining types get an empty device even though a port and
    // an interface were passed.
    for (const auto& c : {Case{HardwareType::Pcan, std::nullopt, ""}, Case{HardwareType::Kvaser, std::nullopt, ""},
                          Case{HardwareType::Simulator, std::nullopt, ""},
                          Case{HardwareType::UsbCom, std::nullopt, "/dev/ttyUSB3"},
                          Case{HardwareType::SocketCan, std::nullopt, "can0"},
                          Case{HardwareType::Vector, std::nullopt, ""},
                          Case{HardwareType::Vector, "/opt/vector/libvxlapi64.so", "/opt/vector/libvxlapi64.so"}}) {
        const auto input = single(c.type, 3, c.dll);
        EXPECT_EQ(input.device, c.device) << hardware_type_variant_name(c.type);
        EXPECT_EQ(input.name, "CAN 1");
        EXPECT_TRUE(input.enabled);
        EXPECT_EQ(input.physical_channel, 3u);
        EXPECT_EQ(input.device_channel, 0u);
        EXPECT_EQ(input.logical_bus, 1);
        EXPECT_EQ(input.protocol, CanProtocol::CanFd);
        EXPECT_EQ(input.baudrate, 250000u);
        EXPECT_EQ(input.data_baudrate, 4000000u);
        EXPECT_EQ(input.serial_baudrate, 115200u);
        EXPECT_EQ(input.timeout_ms, 50u);
        EXPECT_FALSE(input.preferred_device_identity_reliable.has_value());
        EXPECT_FALSE(input.session_device_confirmed);
        EXPECT_EQ(input.nominal_timing, CanBitTimingConfig{});
        EXPECT_EQ(input.data_timing, CanBitTimingConfig{});
    }
    // Physical channels count from 1, so a channel number of 0 is raised to 1.
    EXPECT_EQ(single(HardwareType::Kvaser, 0).physical_channel, 1u);
}

TEST(HardwareChannelConfig, ReliableIdentityFollowsStoredVerdictThenKey) {
    struct Case {
        HardwareType type;
        std::string key;
        std::optional<bool> verdict;
        bool reliable;
    };
    // The first two cases show the verdict winning against the key, even false over a good serial
    // and true over an empty key. The others depend on type and key: session parts and port paths
    // do not survive as identities, and a Pcan id of 0, ff or ffffffff does not identify a device.
    // Upper-case prefixes are understood, as the Kvaser key shows. SocketCan and Simulator stay
    // unreliable even with a key that another type would accept.
    const Case cases[] = {
        {HardwareType::Vector, "vector:type39:article0000114a:serial0001e240", false, false},
        {HardwareType::Vector, "", true, true},
        {HardwareType::Vector, "vector:type39:article0000114a:serial0001e240", std::nullopt, true},
        {HardwareType::Vector, "vector:type39:article0000114a:session-hw0", std::nullopt, false},
        {HardwareType::Pcan, "PCAN:TYPE12:ID000000FF", std::nullopt, false},
        {HardwareType::Pcan, "pcan:type12:id00000000", std::nullopt, false},
        {HardwareType::Pcan, "pcan:type12:idffffffff", std::nullopt, false},
        {HardwareType::Pcan, "pcan:type12:id0000abcd", std::nullopt, true},
        {HardwareType::Pcan, "p:id1", std::nullopt, true},
        {HardwareType::Pcan, "pcan:session-handle0051", std::nullopt, false},
        {HardwareType::Kvaser, "KVASER:0000abcd:1234", std::nullopt, true},
        {HardwareType::Kvaser, "kvaser:0000abcd:session-card0", std::nullopt, false},
        {HardwareType::UsbCom, "usb:0403:6015:A1B2", std::nullopt, true},
        {HardwareType::UsbCom, "port:/dev/ttyusb0", std::nullopt, false},
        {HardwareType::SocketCan, "usb:0403:6015:A1B2", std::nullopt, false},
        {HardwareType::Simulator, "kvaser:1", std::nullopt, false},
        {HardwareType::Kvaser, "", std::nullopt, false},
        {HardwareType::UsbCom, "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        HardwareChannelConfig input;
        input.hardware_type = c.type;
        // The key is set without touching the verdict, so an unset verdict leaves the decision to
        // has_reliable_device_identity at the moment of the call.
        input.preferred_device_id = c.key;
        input.preferred_device_identity_reliable = c.verdict;
        EXPECT_EQ(input.has_reliable_device_identity(), c.reliable) << c.key;
    }
}

TEST(HardwareChannelConfig, Labels) {
    EXPECT_EQ(hardware_type_label(HardwareType::Pcan), "Peak");
    EXPECT_EQ(hardware_type_label(HardwareType::SocketCan), "SocketCAN");
    EXPECT_EQ(hardware_type_label(HardwareType::UsbCom), "USB-COM");
    EXPECT_EQ(can_protocol_label(CanProtocol::Can20), "CAN 2.0");
    EXPECT_EQ(can_protocol_label(CanProtocol::CanFd), "CAN-FD");
}

}  // namespace
}  // namespace narvo
