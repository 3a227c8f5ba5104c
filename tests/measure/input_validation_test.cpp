#include "measure/input_validation.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

HardwareChannelConfig input(std::string name, HardwareType type, BusNumber bus) {
    HardwareChannelConfig c;
    c.name = std::move(name);
    c.hardware_type = type;
    c.logical_bus = bus;
    return c;
}

HardwareChannelConfig vendor(std::string name, HardwareType type, BusNumber bus, std::string id,
                             std::uint32_t channel) {
    auto c = input(std::move(name), type, bus);
    c.preferred_device_id = std::move(id);
    c.device_channel = channel;
    return c;
}

TEST(ValidateHardwareInputs, CollectsEveryProblemInOrder) {
    struct Case {
        std::vector<HardwareChannelConfig> inputs;
        std::vector<std::string> messages;
    };
    auto disabled = input("Off", HardwareType::Kvaser, 0);
    disabled.enabled = false;
    auto usb = input("Usb", HardwareType::UsbCom, 2);
    usb.device = " /dev/ttyUSB0 ";
    auto usb_again = input("Usb2", HardwareType::UsbCom, 3);
    usb_again.device = "/dev/TTYUSB0";
    auto socketcan = input("Sock", HardwareType::SocketCan, 4);
    socketcan.device = "vcan0";
    auto kvaser_physical = vendor("K1", HardwareType::Kvaser, 1, "kvaser:abc:1", 0);
    kvaser_physical.physical_channel = 2;
    const Case cases[] = {
        {{}, {"Enable at least one hardware input."}},
        {{disabled}, {"Enable at least one hardware input."}},
        {{input("A", HardwareType::Simulator, 0), input("B", HardwareType::Simulator, 0)},
         {"A has an invalid project Bus.", "B has an invalid project Bus."}},
        {{input("A", HardwareType::Simulator, 1), disabled, input("B", HardwareType::Simulator, 1)},
         {"Bus 1 is assigned more than once."}},
        {{input("V", HardwareType::Vector, 1), vendor("P", HardwareType::Pcan, 2, "pcan:x", 0)},
         {"Bus 1 (Vector) requires a Device selection.", "Bus 2 (Peak) requires a valid HW Ch selection."}},
        {{input("Blank", HardwareType::SocketCan, 1)}, {"Blank requires a device or interface."}},
        {{socketcan}, {}},
        {{usb, usb_again}, {"Usb2 uses a physical input that is already assigned."}},
        {{vendor("K1", HardwareType::Kvaser, 1, " KVASER:ABC:1 ", 2), vendor("K2", HardwareType::Kvaser, 2, "kvaser:abc:1", 2)},
         {"K2 uses a physical input that is already assigned."}},
        {{kvaser_physical, vendor("K2", HardwareType::Kvaser, 2, "kvaser:abc:1", 2)},
         {"Bus 1 (Kvaser) requires a valid HW Ch selection.", "K2 uses a physical input that is already assigned."}},
        {{vendor("K1", HardwareType::Kvaser, 1, "kvaser:abc:1", 1), vendor("K2", HardwareType::Kvaser, 2, "kvaser:abc:1", 2)},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_hardware_inputs(c.inputs), c.messages);
}

DiscoveredDevice device(std::string identity, std::string compatibility, std::string name, bool reliable,
                        std::vector<DiscoveredChannel> channels, HardwareType type = HardwareType::Kvaser) {
    return DiscoveredDevice{std::move(identity), std::move(compatibility), std::move(name), std::move(channels),
                            reliable, type};
}

std::vector<DiscoveredChannel> channels(std::uint32_t count, bool fd = true) {
    std::vector<DiscoveredChannel> out;
    for (std::uint32_t n = 1; n <= count; ++n) out.push_back({"Channel " + std::to_string(n), n, 10 + n, fd});
    return out;
}

DeviceDiscovery discovery_of(std::vector<DiscoveredDevice> devices, int* calls = nullptr) {
    return [devices = std::move(devices), calls](HardwareType type) -> std::expected<std::vector<DiscoveredDevice>, std::string> {
        if (calls) ++*calls;
        std::vector<DiscoveredDevice> of_type;
        for (const auto& d : devices) {
            if (d.hardware_type == type) of_type.push_back(d);
        }
        return of_type;
    };
}

HardwareChannelConfig remembering(BusNumber bus, std::string id, std::string compatibility, std::uint32_t channel,
                                  std::optional<bool> reliable = false) {
    auto c = vendor("In" + std::to_string(bus), HardwareType::Kvaser, bus, std::move(id), channel);
    c.device_compatibility_id = std::move(compatibility);
    c.device_display_name = "Leaf";
    c.preferred_device_identity_reliable = reliable;
    return c;
}

TEST(ResolveInputDevices, WithoutRememberedDevicesNothingIsDiscovered) {
    int calls = 0;
    std::vector<HardwareChannelConfig> inputs = {input("Sim", HardwareType::Simulator, 1)};
    const auto result = resolve_input_devices(inputs, discovery_of({}, &calls));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->inputs, inputs);
    EXPECT_TRUE(result->notices.empty());
    EXPECT_EQ(calls, 0);
}

TEST(ResolveInputDevices, DisabledInputsAreNeitherDiscoveredNorBound) {
    // A disabled input that remembers a device of a type whose driver is
    // missing must not stop the enabled inputs from starting.
    int calls = 0;
    auto off = remembering(2, "kvaser:a:1", "kvaser:a", 1, true);
    off.enabled = false;
    const std::vector<HardwareChannelConfig> inputs = {input("Sim", HardwareType::Simulator, 1), off};
    const auto result = resolve_input_devices(
        inputs, [&](HardwareType) -> std::expected<std::vector<DiscoveredDevice>, std::string> {
            ++calls;
            return std::unexpected("canlib not found");
        });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->inputs, inputs);
    EXPECT_EQ(calls, 0);
}

TEST(ResolveInputDevices, ConnectedDeviceBindsPhysicalChannels) {
    const std::vector<HardwareChannelConfig> inputs = {remembering(1, "kvaser:a:1", "kvaser:a", 2, true)};
    const auto result =
        resolve_input_devices(inputs, discovery_of({device("kvaser:a:1", "kvaser:a", "Leaf A", true, channels(2))}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->inputs[0].physical_channel, 12u);
    EXPECT_TRUE(result->notices.empty());
}

TEST(ResolveInputDevices, UsbComInputsTakeThePortOfTheirDevice) {
    auto usb = input("Usb", HardwareType::UsbCom, 1);
    usb.device = "/dev/ttyUSB0";
    usb.preferred_device_id = "usb:0403:6015:A1";
    DiscoveredDevice moved{"usb:0403:6015:A1", "usb:0403:6015", "FTDI", {{"/dev/ttyUSB3", 1, 1, true}}, true,
                           HardwareType::UsbCom};
    const auto result = resolve_input_devices({usb}, discovery_of({moved}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->inputs[0].device, "/dev/ttyUSB3");
}

TEST(ResolveInputDevices, Problems) {
    struct Case {
        std::vector<HardwareChannelConfig> inputs;
        std::vector<DiscoveredDevice> devices;
        std::string error;
    };
    auto fd_input = remembering(1, "kvaser:a:1", "kvaser:a", 1, true);
    fd_input.protocol = CanProtocol::CanFd;
    const Case cases[] = {
        {{fd_input}, {device("kvaser:a:1", "kvaser:a", "A", true, channels(2, false))},
         "Kvaser: preferred device 'Leaf' does not provide every requested local channel and CAN capability."},
        {{remembering(1, "kvaser:a:1", "kvaser:a", 3, true)}, {device("kvaser:a:1", "kvaser:a", "A", true, channels(2))},
         "Kvaser: preferred device 'Leaf' does not provide every requested local channel and CAN capability."},
        {{remembering(1, "kvaser:a:1", "kvaser:a", 1, true)}, {device("kvaser:b:2", "kvaser:a", "B", true, channels(2))},
         "Kvaser: saved device 'Leaf' is not connected; select a device in Hardware Inputs."},
        {{remembering(1, "kvaser:a:session-card0", "kvaser:a", 1, std::nullopt)}, {},
         "Kvaser: preferred device 'Leaf' is missing and no compatible replacement is available."},
        {{remembering(1, "kvaser:a:session-card0", "kvaser:a", 1, std::nullopt)},
         {device("kvaser:a:session-card1", "kvaser:a", "B", false, channels(1)),
          device("kvaser:a:session-card2", "kvaser:a", "C", false, channels(1))},
         "Kvaser: preferred device 'Leaf' is missing and 2 compatible replacements are connected; select one in "
         "Hardware Inputs."},
        // A device present under an unreliable identity is not "connected" unless confirmed this session.
        {{remembering(1, "kvaser:a:session-card0", "kvaser:a", 1, std::nullopt)},
         {device("kvaser:a:session-card0", "kvaser:z", "Same", false, channels(1))},
         "Kvaser: preferred device 'Leaf' is missing and no compatible replacement is available."},
    };
    for (const auto& c : cases) {
        const auto result = resolve_input_devices(c.inputs, discovery_of(c.devices));
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    const auto failed = resolve_input_devices({remembering(1, "kvaser:a:1", "kvaser:a", 1)},
                                              [](HardwareType) -> std::expected<std::vector<DiscoveredDevice>, std::string> {
                                                  return std::unexpected("canlib not found");
                                              });
    EXPECT_EQ(failed.error(), "Kvaser device discovery failed: canlib not found");
}

TEST(ResolveInputDevices, SingleFreeReplacementMapsTheWholeGroup) {
    const std::vector<HardwareChannelConfig> inputs = {
        remembering(3, "kvaser:a:session-card0", "kvaser:a", 2, std::nullopt),
        remembering(1, "kvaser:a:session-card0", "kvaser:a", 1, std::nullopt),
        remembering(5, "kvaser:a:session-card0", "kvaser:a", 2, std::nullopt),
        // A second group wanting the same kind of device finds the replacement given away.
        remembering(7, "kvaser:a:session-card9", "kvaser:a", 1, std::nullopt),
    };
    auto claimed = inputs[0];
    claimed.preferred_device_id = "kvaser:a:9";
    claimed.preferred_device_identity_reliable = true;
    claimed.logical_bus = 8;
    auto all = inputs;
    all.push_back(claimed);
    const std::vector<DiscoveredDevice> devices = {
        device("kvaser:a:9", "kvaser:a", "Claimed", true, channels(2)),
        device("kvaser:a:session-card4", "kvaser:a", "Leaf Pro", false, channels(2)),
    };
    const auto result = resolve_input_devices(all, discovery_of(devices));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Kvaser: preferred device 'Leaf' is missing and no compatible replacement is available.");

    const auto mapped = resolve_input_devices({inputs[0], inputs[1], inputs[2], claimed}, discovery_of(devices));
    ASSERT_TRUE(mapped) << mapped.error();
    ASSERT_EQ(mapped->notices.size(), 1u);
    EXPECT_EQ(mapped->notices[0].text,
              "Buses 1, 3, 5 automatically mapped to connected Kvaser device 'Leaf Pro' (HW Ch 1, 2).");
    EXPECT_EQ(mapped->notices[0].buses, (std::vector<BusNumber>{3, 1, 5}));
    EXPECT_EQ(mapped->inputs[0].physical_channel, 12u);
    EXPECT_EQ(mapped->inputs[1].physical_channel, 11u);
    EXPECT_EQ(mapped->inputs[0].preferred_device_id, "kvaser:a:session-card0");
    EXPECT_EQ(mapped->inputs[3].physical_channel, 12u);  // the claimed device, bound as remembered

    const auto single = resolve_input_devices({inputs[1]}, discovery_of({devices[1]}));
    ASSERT_TRUE(single) << single.error();
    ASSERT_EQ(single->notices.size(), 1u);
    EXPECT_EQ(single->notices[0].text, "Bus 1 automatically mapped to connected Kvaser device 'Leaf Pro' (HW Ch 1).");
}

}  // namespace
}  // namespace narvo
