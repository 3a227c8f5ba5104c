/*
 * Checks how attached hardware is found, named, grouped into devices and matched to a remembered
 * channel. The Vector, Pcan and Kvaser tests register channels in fake driver libraries, and
 * discovery loads these through a scoped search path, so channels and failures must be set up
 * before the discovery call. Records become devices with an identity, a compatibility id and a
 * channel list. The report tests combine the vendors with serial ports into one status overview,
 * and the last test uses such devices to find the one that a saved configuration means.
 */
#include "hardware/discovery/devices.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "hardware/discovery/vendor.hpp"
#include "hardware/fake_driver.hpp"
#include "hardware/fake_vendor_libraries.hpp"

namespace narvo {
namespace {

using test::fake_driver_dir;
using test::FakeCanlib;
using test::FakePcan;
using test::FakeXl;
using test::ScopedDriverSearchPath;

// Bus value that marks a channel as CAN in the fake Vector configuration; the channel registered
// with 0x20 instead is dropped.
constexpr std::uint32_t kCanBus = 0x10000;

// Points the driver search at the three fake libraries and holds one control object for each. The
// search path is declared first, so it is in place before the fakes are built and is taken back
// only after they are gone. Tests add channels and failures through these members.
class DiscoveryTest : public ::testing::Test {
protected:
    ScopedDriverSearchPath search_path{
        {fake_driver_dir("vector"), fake_driver_dir("pcan"), fake_driver_dir("kvaser")}};
    FakeXl xl;
    FakePcan pcan;
    FakeCanlib canlib;

    void add_vector_channels() const {
        auto add = library_add_xl();
        // Listed out of order; a virtual channel, a LIN-only transceiver and a channel without CAN are skipped.
        add("VN1630A Channel 2", 0x39, 0, 1, 0x0107, 1, 0, kCanBus, 0x0001E240, 0x114A);
        // The argument after the transceiver is the driver's channel index, and the physical
        // channel is that index plus 1. The next one holds flags: 0x80000000 and 0x20000000 both
        // make a channel FD capable, 0 does not. A serial number of 0, as for the VN1610, means
        // the device can only be told apart by its hardware index.
        add("VN1630A Channel 1", 0x39, 0, 0, 0x0107, 0, 0x80000000, kCanBus, 0x0001E240, 0x114A);
        add("Virtual Channel 1", 1, 0, 0, 0, 2, 0, kCanBus, 0, 0);
        add("VN1630A Channel 3", 0x39, 0, 2, 29, 3, 0, kCanBus, 0x0001E240, 0x114A);
        add("VN1630A Channel 4", 0x39, 0, 3, 0x0107, 4, 0, 0x20, 0x0001E240, 0x114A);
        add("VN1610 Channel 1", 0x37, 2, 0, 0x0107, 5, 0x20000000, kCanBus, 0, 0x1149);
    }
    // Looks the function up by name in the fake library file itself. The type comes from the
    // fake's own declaration, so a changed signature breaks the build here instead of passing
    // wrong arguments at run time.
    decltype(fake_xl_add_channel)* library_add_xl() const {
        return test::FakeLibrary(fake_driver_dir("vector") / "libvxlapi64.so")
            .fn<decltype(fake_xl_add_channel)>("fake_xl_add_channel");
    }
};

TEST_F(DiscoveryTest, VectorChannelsBecomeDevicesInIdentityOrder) {
    add_vector_channels();
    auto devices = discover_devices(HardwareType::Vector);
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 2U);
    // The VN1630A was registered first but comes second, since type37 sorts before type39. Its
    // identity joins type, article and serial in hexadecimal, and its display name is the channel
    // name without the channel part.
    const DiscoveredDevice& vn1630 = (*devices)[1];
    EXPECT_EQ(vn1630.identity, "vector:type39:article0000114a:serial0001e240");
    EXPECT_EQ(vn1630.compatibility_id, "vector:type39:article0000114a");
    EXPECT_EQ(vn1630.display_name, "VN1630A \u00B7 S/N 0001E240");
    EXPECT_TRUE(vn1630.identity_reliable);
    EXPECT_EQ(vn1630.hardware_type, HardwareType::Vector);
    // The two channels were added in reverse and come back sorted, numbered within the device; the
    // other two VN1630A channels have been filtered out.
    EXPECT_EQ(vn1630.channels, (std::vector<DiscoveredChannel>{{"VN1630A Channel 1", 1, 1, true},
                                                               {"VN1630A Channel 2", 2, 2, false}}));
    const DiscoveredDevice& vn1610 = (*devices)[0];
    // Without a serial number the identity falls back to hardware index 2. That index may belong
    // to another device next time, so the identity is not reliable.
    EXPECT_EQ(vn1610.identity, "vector:type37:article00001149:session-hw2");
    EXPECT_EQ(vn1610.display_name, "VN1610 \u00B7 HW 2");
    EXPECT_FALSE(vn1610.identity_reliable);
    // Channel index 5 becomes physical channel 6, although it is the first channel of its device.
    EXPECT_EQ(vn1610.channels.at(0).physical_channel, 6U);
    EXPECT_TRUE(vn1610.channels.at(0).fd_capable);

    int opens = 0, closes = 0;
    test::FakeLibrary(fake_driver_dir("vector") / "libvxlapi64.so")
        .fn<decltype(fake_xl_driver_open_count)>("fake_xl_driver_open_count")(&opens, &closes);
    EXPECT_EQ(opens, closes) << "discovery closes the driver it opened";
}

TEST_F(DiscoveryTest, VectorDriverFailuresBecomeTexts) {
    add_vector_channels();
    xl.fail("xlGetDriverConfig", 91);
    EXPECT_EQ(discover_devices(HardwareType::Vector).error(), "Vector device discovery failed: status 91");
    // Opening the driver is enough for this check to succeed, while discovery reports the same
    // failure as an error.
    EXPECT_EQ(check_vector_driver().value(), 0U) << "a failing configuration read counts no channel";
    // A status of 0 switches the injected failure off again, so the next check sees the real
    // configuration.
    xl.fail("xlGetDriverConfig", 0);
    // Three of the six registered channels pass the filters: two of the VN1630A and one of the
    // VN1610.
    EXPECT_EQ(check_vector_driver().value(), 3U);
    xl.fail("xlOpenDriver", 255);
    EXPECT_EQ(discover_devices(HardwareType::Vector).error(), "Failed to open the Vector XL driver.");
}

TEST_F(DiscoveryTest, PeakRecordsAreGroupedByDeviceIdAndController) {
    // The arguments are handle, device type, controller, features, name and device id. The first
    // two records share type and id 0x1234 but have different controllers, so they form one device
    // with two channels. Ids 0 and 0xFF do not identify a device, so those records stay separate
    // and are named by their handle.
    pcan.add_channel(0x51, 0x05, 0, 0x1, "PCAN-USB FD", 0x1234);
    pcan.add_channel(0x52, 0x05, 1, 0x1, "PCAN-USB FD", 0x1234);
    pcan.add_channel(0x41, 0x04, 0, 0, "PCAN-PCI", 0x99);  // not a USB channel
    pcan.add_channel(0x53, 0x05, 0, 0, "PCAN-USB", 0);
    pcan.add_channel(0x509, 0x05, 0, 0, "PCAN-USB", 0);
    pcan.add_channel(0x54, 0x05, 0, 0, "", 0xFF);

    auto devices = discover_devices(HardwareType::Pcan);
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 4U);
    // The devices come in the order of their records here; by identity, handle 0054 would stand
    // before 0509.
    const DiscoveredDevice& fd = (*devices)[0];
    EXPECT_EQ(fd.identity, "pcan:type05:id00001234");
    // The compatibility id leaves out the device id and uses the lower-case name and the features,
    // so it also fits another unit of the same model.
    EXPECT_EQ(fd.compatibility_id, "pcan:type05:pcan-usb fd:features00000001");
    EXPECT_EQ(fd.display_name, "PCAN-USB FD \u00B7 ID 00001234");
    EXPECT_TRUE(fd.identity_reliable);
    EXPECT_EQ(fd.channels, (std::vector<DiscoveredChannel>{{"Channel 1", 1, 1, true}, {"Channel 2", 2, 2, true}}));
    EXPECT_EQ((*devices)[1].identity, "pcan:session-handle0053");
    EXPECT_EQ((*devices)[1].display_name, "PCAN-USB");
    EXPECT_FALSE((*devices)[1].identity_reliable);
    EXPECT_EQ((*devices)[2].identity, "pcan:session-handle0509");
    // Handles from 0x51 count as channels from 1, while 0x509 continues the numbering at 9.
    EXPECT_EQ((*devices)[2].channels.at(0).physical_channel, 9U);
    EXPECT_EQ((*devices)[3].display_name, "PCAN device");
    EXPECT_EQ((*devices)[3].identity, "pcan:session-handle0054");
    // The driver check counts channels and not devices, and it includes the PCI channel that
    // discovery leaves out: six records against four devices.
    EXPECT_EQ(check_pcan_driver().value(), 6U);
}

TEST(PcanRecordsTest, AControllerNumberSeenTwiceMakesTheIdentityUnreliable) {
    const auto record = [](std::uint16_t handle, std::uint8_t controller, std::uint32_t id) {
        // Builds one raw 52-byte record: handle at offset 0, device type at 2, controller at 3,
        // name at 8 and device id at 44. The array starts zeroed, so the features stay 0 and the
        // 12-character name is terminated.
        std::array<std::uint8_t, 52> bytes{};
        std::memcpy(bytes.data(), &handle, 2);
        bytes[2] = 0x05;
        bytes[3] = controller;
        std::memcpy(bytes.data() + 8, "PCAN-USB Pro", 12);
        std::memcpy(bytes.data() + 44, &id, 4);
        return bytes;
    };
    std::vector<std::uint8_t> records;
    for (const auto& r : {record(0x51, 0, 0x42), record(0x52, 0, 0x42)}) records.insert(records.end(), r.begin(), r.end());
    const auto devices = pcan_devices_from_records(records);
    ASSERT_EQ(devices.size(), 2U);
    // One unit cannot have controller 0 twice, so two units must share the id 0x42. The first
    // keeps the id as its identity but loses its reliability, and the second gets an identity from
    // its handle.
    EXPECT_FALSE(devices[0].identity_reliable);
    EXPECT_EQ(devices[0].identity, "pcan:type05:id00000042");
    EXPECT_EQ(devices[1].identity, "pcan:session-handle0052");
}

TEST_F(DiscoveryTest, PeakStatusFailuresBecomeTexts) {
    pcan.add_channel(0x51, 0x05, 0, 0x1, "PCAN-USB FD", 0x1234);
    pcan.fail("CAN_GetValue:0x2B", 0x4000000);
    EXPECT_EQ(discover_devices(HardwareType::Pcan).error(),
              "Peak attached-channel information failed with status 0x4000000");
    // The earlier failure of 0x2B is still active, yet the error now names the channel discovery
    // step. This shows that 0x2A is read first and that its failure ends the discovery.
    pcan.fail("CAN_GetValue:0x2A", 0x1C00);
    EXPECT_EQ(discover_devices(HardwareType::Pcan).error(), "Peak channel discovery failed with status 0x1C00");
}

TEST_F(DiscoveryTest, KvaserChannelsBecomeDevicesWithIdentityKeys) {
    // The arguments are hardware type, card number, channel on the card, serial number, product
    // number, capabilities and name. The upper channel is added first, so driver order and channel
    // order differ. Capability 0x80000 makes a channel FD capable.
    canlib.add_channel(64, 0, 1, 0x00000000000A1B2CULL, 0x0007330130009999ULL, 0x80000, "Kvaser Leaf Pro HS v2 #0 (Channel 1)");
    canlib.add_channel(64, 0, 0, 0x00000000000A1B2CULL, 0x0007330130009999ULL, 0x80000, "Kvaser Leaf Pro HS v2 #0 (Channel 0)");
    canlib.add_channel(1, 1, 0, 0, 0, 0, "Kvaser Virtual CAN Driver");
    // This card has neither a serial number nor a name, so both have to be replaced by something
    // derived from its card number and driver position.
    canlib.add_channel(48, 3, 0, 0, 0x0007330130001111ULL, 0, nullptr);

    auto devices = discover_devices(HardwareType::Kvaser);
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 2U);
    const DiscoveredDevice& leaf = (*devices)[1];
    // The 64-bit numbers are written with their lower half first: 0x0007330130009999 becomes
    // 30009999 followed by 00073301, and the serial 0x0A1B2C becomes 000a1b2c and eight zeros.
    // Type 64 appears in hexadecimal as type40. Keys stored in saved configurations depend on this
    // form.
    EXPECT_EQ(leaf.identity, "kvaser:3000999900073301:type40:000a1b2c00000000");
    EXPECT_EQ(leaf.compatibility_id, "kvaser:3000999900073301:type40");
    EXPECT_EQ(leaf.display_name, "Kvaser Leaf Pro HS v2 \u00B7 S/N 000A1B2C00000000");
    EXPECT_TRUE(leaf.identity_reliable);
    // The second value is the number on the card and the third the driver position, both counted
    // from 1. Channel 0 was registered second, so it is number 1 but physical channel 2.
    EXPECT_EQ(leaf.channels, (std::vector<DiscoveredChannel>{{"Kvaser Leaf Pro HS v2 #0 (Channel 0)", 1, 2, true},
                                                             {"Kvaser Leaf Pro HS v2 #0 (Channel 1)", 2, 1, true}}));
    const DiscoveredDevice& unnamed = (*devices)[0];  // identity order
    EXPECT_EQ(unnamed.identity, "kvaser:3000111100073301:type30:session-card3");
    EXPECT_FALSE(unnamed.identity_reliable);
    EXPECT_EQ(unnamed.display_name, "Kvaser");
    // Driver position 3 gives the name "Kvaser channel 4", and cutting off its channel part leaves
    // the display name "Kvaser".
    EXPECT_EQ(unnamed.channels.at(0).name, "Kvaser channel 4");
    EXPECT_FALSE(unnamed.channels.at(0).fd_capable);
}

TEST_F(DiscoveryTest, KvaserOptionalReadsFallBack) {
    canlib.add_channel(64, 5, 2, 0x77, 0x0007330130009999ULL, 0x80000, "Kvaser Memorator #12 channel 3");
    // These three reads fail while the channel itself remains readable, so the device must still
    // be listed.
    canlib.fail("canGetChannelData:11", -1);
    canlib.fail("canGetChannelData:6", -1);
    canlib.fail("canGetChannelData:1", -1);
    auto devices = discover_devices(HardwareType::Kvaser);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1U);
    // The product number turns into zeros and the identity falls back to card 5, although a serial
    // number 0x77 was registered.
    EXPECT_EQ(devices->at(0).identity, "kvaser:0000000000000000:type40:session-card5");
    EXPECT_EQ(devices->at(0).display_name, "Kvaser Memorator");
    // Channel 2 on the card would give number 3; without that read the number is 1. FD support
    // likewise becomes false despite the registered 0x80000.
    EXPECT_EQ(devices->at(0).channels.at(0).number, 1U);
    EXPECT_FALSE(devices->at(0).channels.at(0).fd_capable);
}

TEST(KvaserNameTest, BaseNameDropsChannelPartAndDeviceNumber) {
    // The channel part is cut first, in brackets or not and in any letter case. Then space is
    // trimmed, and only after that is a trailing # removed with its digits; the no-break space in
    // the last case would otherwise hide #2. A suffix such as #ab is not a number and stays. If
    // nothing remains, the name is "Kvaser device".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Kvaser Leaf Light v2 #3 (Channel 0)", "Kvaser Leaf Light v2"},
        {"Kvaser U100 #ab (channel 1)", "Kvaser U100 #ab"},
        {"Kvaser Hybrid CHANNEL 2", "Kvaser Hybrid"},
        {"Kvaser USBcan #", "Kvaser USBcan"},
        {"  (channel 0)", "Kvaser device"},
        {"Kvaser BlackBird", "Kvaser BlackBird"},
        {"Kvaser Leaf #2\u00A0 (channel 0)", "Kvaser Leaf"},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(kvaser_base_name(name), base) << name;
}

TEST(DeviceNameTextTest, StopsAtNulReplacesBrokenSequencesAndTrimsUnicodeSpace) {
    // Bytes EF BF BD are the replacement character U+FFFD. The expected literals are split after
    // BD because a hex escape takes in all hex digits that follow, so a 1 or B directly behind it
    // would become part of the escape.
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{' ', 'V', 'N', 0xFF, '1', ' ', 0, 'x', 'y'}, "VN\xEF\xBF\xBD" "1"},
        {{'C', 0xC3, 0xA9, 0}, "C\xC3\xA9"},
        // A cut-off three-byte sequence is one broken character, not two.
        {{'A', 0xE2, 0x82, 'B'}, "A\xEF\xBF\xBD" "B"},
        // No-break and ideographic spaces around the name are trimmed too.
        {{0xC2, 0xA0, 'V', 'N', 0xE3, 0x80, 0x80}, "VN"},
        {{0, 'V', 'N'}, ""},
    };
    for (const auto& [field, text] : cases) EXPECT_EQ(device_name_text(field), text) << text;
}

TEST(UsbComDevicesTest, EachPortIsOneSingleChannelDevice) {
    // The second port has no USB identity and is known only by its path, so its unreliable flag
    // must be carried over to the device.
    const std::vector<ComPortEntry> ports = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0 - FTDI FT230X", "usb:0403:6015:A1B2", "usb:0403:6015", true},
        {"/dev/ttyS4", "/dev/ttyS4 - Serial Port", "port:/dev/ttys4", "serial", false},
    };
    const auto devices = usb_com_devices_from_ports(ports);
    ASSERT_EQ(devices.size(), 2U);
    // The port name becomes the only channel, number 1 on physical channel 1 and marked FD
    // capable, while the longer label becomes the display name.
    EXPECT_EQ(devices[0], (DiscoveredDevice{"usb:0403:6015:A1B2", "usb:0403:6015", "/dev/ttyUSB0 - FTDI FT230X",
                                            {{"/dev/ttyUSB0", 1, 1, true}}, true, HardwareType::UsbCom}));
    EXPECT_FALSE(devices[1].identity_reliable);
}

TEST_F(DiscoveryTest, ReportGivesEveryVendorItsStatus) {
    add_vector_channels();
    // No Pcan channel is registered, so that vendor has a loaded driver but nothing attached.
    canlib.add_channel(64, 0, 0, 0x1, 0x2, 0x80000, "Kvaser Leaf #0 (Channel 0)");
    const std::vector<ComPortEntry> ports = {{"/dev/ttyACM0", "/dev/ttyACM0 - CANable", "port:/dev/ttyacm0", "usb:1d50:606f", false}};
    const DeviceDiscoveryReport report = build_device_discovery_report(ports);
    EXPECT_EQ(report.serial_ports, ports);
    // Serial ports need no vendor library, so UsbCom has devices but its status is not checked
    // here.
    EXPECT_EQ(report.devices.at(HardwareType::UsbCom).size(), 1U);
    EXPECT_EQ(report.driver_status.at(HardwareType::Vector), DriverStatus::Ready);
    EXPECT_EQ(report.devices.at(HardwareType::Vector).size(), 2U);
    EXPECT_EQ(report.driver_status.at(HardwareType::Pcan), DriverStatus::NoChannel);
    EXPECT_TRUE(report.devices.at(HardwareType::Pcan).empty());
    EXPECT_EQ(report.driver_status.at(HardwareType::Kvaser), DriverStatus::Ready);
    EXPECT_EQ(report.devices.at(HardwareType::Kvaser).size(), 1U);
    // An absent channel is an ordinary result and leaves no detail text; NoChannel alone says it.
    EXPECT_TRUE(report.details.empty());
}

TEST(DiscoveryReportTest, LibrariesOffThePathAreReportedMissing) {
    ScopedDriverSearchPath search_path{{fake_driver_dir("nowhere")}};
    const DeviceDiscoveryReport report = build_device_discovery_report({});
    for (HardwareType type : {HardwareType::Vector, HardwareType::Pcan, HardwareType::Kvaser}) {
        EXPECT_EQ(report.driver_status.at(type), DriverStatus::Missing);
        // Even a missing driver has an entry with an empty list, since at() would throw without
        // one.
        EXPECT_TRUE(report.devices.at(type).empty());
    }
    const std::string vector_file = (fake_driver_dir("nowhere") / "libvxlapi64.so").string();
    // Only the start is compared because the text after dlopen comes from the system's loader. The
    // Kvaser text below names no path and can be compared whole.
    EXPECT_TRUE(report.details.at(HardwareType::Vector).starts_with("Vector XL API not found: " + vector_file + ": dlopen: "))
        << report.details.at(HardwareType::Vector);
    EXPECT_TRUE(report.details.at(HardwareType::Pcan)
                    .starts_with((fake_driver_dir("nowhere") / "libpcanbasic.so").string() + ": dlopen: "));
    EXPECT_EQ(report.details.at(HardwareType::Kvaser), "Kvaser driver is not installed.");
    EXPECT_TRUE(report.devices.at(HardwareType::UsbCom).empty());
}

TEST(DiscoveryReportTest, NoLibraryLocationAtAllIsNamedAsSuch) {
    // An empty list of directories leaves no file to try, so no loader error exists to report.
    // Vector and Pcan say that no location is configured, while the Kvaser text is the same as for
    // a file that is not found.
    ScopedDriverSearchPath search_path{{}};
    const DeviceDiscoveryReport report = build_device_discovery_report({});
    EXPECT_EQ(report.details.at(HardwareType::Vector),
              "Vector XL API not found: No Vector XL library location is configured.");
    EXPECT_EQ(report.details.at(HardwareType::Pcan), "No PCAN-Basic location is configured.");
    EXPECT_EQ(report.details.at(HardwareType::Kvaser), "Kvaser driver is not installed.");
}

TEST(DiscoveryReportTest, LibrariesWithoutEntryPointsAreReportedMissing) {
    // The libraries here load but lack their functions. The report names the first one looked up
    // for each vendor, so changing the lookup order changes these texts.
    ScopedDriverSearchPath search_path{{fake_driver_dir("empty")}};
    const DeviceDiscoveryReport report = build_device_discovery_report({});
    EXPECT_EQ(report.details.at(HardwareType::Vector), "Failed to get xlOpenDriver: dlsym failed");
    EXPECT_EQ(report.details.at(HardwareType::Pcan), "Failed to get CAN_GetValue: dlsym failed");
    EXPECT_EQ(report.details.at(HardwareType::Kvaser), "Failed to get canInitializeLibrary: dlsym failed");
}

TEST_F(DiscoveryTest, DiscoveryThreadSendsOneReport) {
    auto [sender, receiver] = unbounded_channel<DeviceDiscoveryReport>();
    std::thread worker(run_device_discovery, std::move(sender));
    // Joining before receiving works because the channel is unbounded: the report waits in the
    // queue and the worker does not block on sending.
    worker.join();
    auto report = receiver.recv_timeout(std::chrono::seconds(5));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->driver_status.size(), 3U);
    // No second report is waiting, and the sender moved into the thread is gone after it ends, so
    // a receiver can tell that nothing more will come.
    EXPECT_FALSE(receiver.recv_timeout(std::chrono::milliseconds(0)));
    EXPECT_TRUE(receiver.senders_gone());

    auto [lonely_sender, gone] = unbounded_channel<DeviceDiscoveryReport>();
    // With the receiver closed before the run, sending has nowhere to go; the call must still
    // return normally.
    gone.close();
    run_device_discovery(std::move(lonely_sender));  // the report is dropped quietly
}

HardwareChannelConfig remembered(std::string id, std::string compatibility, std::uint32_t device_channel,
                                 CanProtocol protocol = CanProtocol::Can20) {
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Pcan;
    input.preferred_device_id = std::move(id);
    input.device_compatibility_id = std::move(compatibility);
    input.device_channel = device_channel;
    input.protocol = protocol;
    return input;
}

TEST(FindMatchingDeviceTest, MatchesByIdentityThenByASingleCompatibleDevice) {
    // Device A is reliable and only its first channel supports FD. B and C share a compatibility
    // id, so that id alone cannot choose between them, whereas D is the only one of its kind.
    const std::vector<DiscoveredDevice> devices = {
        {"pcan:type05:id00000001", "pcan:fd", "A", {{"Channel 1", 1, 1, true}, {"Channel 2", 2, 2, false}}, true,
         HardwareType::Pcan},
        {"pcan:session-handle0053", "pcan:classic", "B", {{"Channel 1", 1, 3, false}}, false, HardwareType::Pcan},
        {"pcan:session-handle0054", "pcan:classic", "C", {{"Channel 1", 1, 4, false}}, false, HardwareType::Pcan},
        {"pcan:session-handle0055", "pcan:solo", "D", {{"Channel 1", 1, 5, false}}, false, HardwareType::Pcan},
    };
    struct Case {
        HardwareChannelConfig input;
        std::optional<std::string> display_name;
    };
    // The confirmation is what lets a session identity match directly; the same configuration
    // without it is among the cases below and finds nothing.
    auto confirmed = remembered("pcan:session-handle0053", "pcan:classic", 1);
    confirmed.session_device_confirmed = true;
    // A channel of 0 accepts the device without asking for a particular channel. Otherwise the
    // channel must exist, and under CAN FD it must be FD capable: channel 2 of A fails for that
    // reason and channel 3 does not exist. A lost session identity may fall back to a single
    // compatible device, as 0099 does to D, but an empty one may not. Space around a saved
    // identity is ignored, including the no-break and ideographic kinds.
    const Case cases[] = {
        {remembered(" pcan:type05:id00000001 ", "", 2), "A"},
        {remembered("pcan:type05:id00000001", "", 0), "A"},
        {remembered("pcan:type05:id00000001", "pcan:fd", 2, CanProtocol::CanFd), std::nullopt},
        {remembered("pcan:type05:id00000001", "pcan:fd", 3), std::nullopt},
        {remembered("pcan:type05:id00000009", "pcan:fd", 1), std::nullopt},  // reliable identity, device gone
        {remembered("pcan:session-handle0053", "pcan:classic", 1), std::nullopt},  // two compatible devices
        {confirmed, "B"},
        {remembered("pcan:session-handle0099", "pcan:solo", 1), "D"},
        {remembered("", "pcan:solo", 1), std::nullopt},
        {remembered("\u00A0pcan:type05:id00000001\u3000", "", 1), "A"},
    };
    for (const Case& c : cases) {
        const auto match = find_matching_device(c.input, devices);
        // Turning the match into an optional name lets one comparison cover both a wrong device
        // and an unexpected match.
        EXPECT_EQ(match ? std::optional(match->display_name) : std::nullopt, c.display_name)
            << c.input.preferred_device_id << " ch " << c.input.device_channel;
    }
    EXPECT_FALSE(find_matching_device(remembered("pcan:solo", "pcan:solo", 1), {}));
}

}  // namespace
}  // namespace narvo
