/*
 * Exercises the logic behind the hardware inputs table: adding, duplicating and removing rows,
 * binding them to discovered devices, and the texts of the driver, device and channel cells. The
 * tests build a discovery report by hand, look at it through a view, and pass that view to the
 * functions together with the rows. Row edits also reach the bus aliases, so the tests on
 * duplicating check the rows and the catalogue together.
 */
#include <gtest/gtest.h>

#include "measure/hardware_session.hpp"
#include "ui/hardware_inputs/inputs_table.hpp"

namespace narvo {
namespace {

// Builds a discovered device whose physical channel is the device channel plus 10, so channel 2
// maps to 12 and a test can tell which of the two numbers was stored.
DiscoveredDevice device(HardwareType type, std::string identity, std::vector<std::uint32_t> channels, bool reliable = true,
                        std::string compat = "compat") {
    DiscoveredDevice d;
    d.hardware_type = type;
    d.identity = std::move(identity);
    d.compatibility_id = std::move(compat);
    d.display_name = "Device " + d.identity;
    d.identity_reliable = reliable;
    for (auto n : channels) d.channels.push_back({"ch" + std::to_string(n), n, n + 10, true});
    return d;
}

HardwareChannelConfig row(HardwareType type, BusNumber bus, std::string name = "") {
    HardwareChannelConfig r;
    r.hardware_type = type;
    r.logical_bus = bus;
    r.name = std::move(name);
    return r;
}

struct Discovery {
    DeviceDiscoveryReport report;
    // The view points into this object's report, so the Discovery must outlive it; changes made to
    // the report later are seen by views taken afterwards.
    DiscoveryView view(bool running = false) const { return DiscoveryView{&report, running}; }
};

TEST(HardwareInputsRows, AddInputFollowsCountAliasesAndFreeChannels) {
    const BusAliasMap aliases = {{2, "Chassis"}};
    std::vector<HardwareChannelConfig> rows;
    Discovery none;
    const auto first = new_input_row(rows, aliases, none.view());
    EXPECT_EQ(first.name, "CAN 1");
    EXPECT_EQ(first.hardware_type, HardwareType::Simulator);
    EXPECT_EQ(first.logical_bus, 1);
    EXPECT_EQ(first.physical_channel, 2u) << "nothing to bind: the physical channel moves on";

    // A Kvaser row bound to channel 1 of a two-channel device.
    Discovery kvaser;
    kvaser.report.devices[HardwareType::Kvaser] = {device(HardwareType::Kvaser, "KV-1", {1, 2})};
    rows = {row(HardwareType::Kvaser, 1, "A")};
    // Binding goes through the real function so that the row carries the device's identity; that
    // is how channel 1 counts as taken when the next row looks for a free one.
    assign_discovered_device(rows[0], kvaser.report.devices[HardwareType::Kvaser][0], 1);
    auto second = new_input_row(rows, aliases, kvaser.view());
    EXPECT_EQ(second.name, "Chassis");
    EXPECT_EQ(second.logical_bus, 2);
    EXPECT_EQ(second.device_channel, 2u);
    EXPECT_EQ(second.physical_channel, 12u);
    rows.push_back(second);
    // Channels 1 and 2 are both taken now, so the new row keeps channel 2 of the last row and its
    // physical channel goes from 12 to 13.
    const auto third = new_input_row(rows, aliases, kvaser.view());
    EXPECT_EQ(third.device_channel, 2u) << "no free channel: the binding is copied";
    EXPECT_EQ(third.physical_channel, 13u) << "and only the physical channel moves on";
    EXPECT_EQ(third.logical_bus, 3);

    // A disabled row does not take its channel.
    rows[0].enabled = false;
    rows.pop_back();
    HardwareChannelConfig copy = rows[0];
    // Only the disabled row is left in the list, so channel 1 is free again and the search writes
    // it into the copy.
    ASSERT_TRUE(first_free_device_channel(copy, rows, kvaser.view()));
    EXPECT_EQ(copy.device_channel, 1u);
}

TEST(HardwareInputsRows, UsbComAdditionsTakeTheNextFreePort) {
    Discovery d;
    d.report.serial_ports = {{"/dev/ttyACM0", "Adapter A", "usb:A", "c", true}, {"/dev/ttyACM1", "Adapter B", "usb:B", "c", true}};
    d.report.devices[HardwareType::UsbCom] = usb_com_devices_from_ports(d.report.serial_ports);
    std::vector<HardwareChannelConfig> rows = {row(HardwareType::UsbCom, 1)};
    // The row names its port by path alone, without a preferred device, and that is enough to mark
    // ttyACM0 as taken.
    rows[0].device = "/dev/ttyACM0";
    auto added = new_input_row(rows, {}, d.view());
    EXPECT_EQ(added.device, "/dev/ttyACM1");
    EXPECT_EQ(added.preferred_device_id, d.report.devices[HardwareType::UsbCom][1].identity);
    EXPECT_TRUE(added.session_device_confirmed);
    rows.push_back(added);
    // Both ports are in use, so the new row is left unbound; copying the last row's port would put
    // two inputs on the same adapter.
    added = new_input_row(rows, {}, d.view());
    EXPECT_EQ(added.device, "") << "every port is taken";
    EXPECT_EQ(added.preferred_device_id, "");
    EXPECT_FALSE(added.session_device_confirmed);
}

TEST(HardwareInputsRows, DuplicateRemoveAndAliasSharing) {
    Discovery none;
    // Buses 1, 2 and 4 are in use, which leaves a gap at 3 for the copy to fill.
    std::vector<HardwareChannelConfig> rows = {row(HardwareType::Vector, 1, "Main"), row(HardwareType::Simulator, 2, "B"),
                                               row(HardwareType::Simulator, 4, "")};
    rows[0].preferred_device_id = "gone";
    rows[0].device_channel = 3;
    rows[0].device = "keep";
    BusCatalogue buses;
    buses.set_aliases({{4, "old"}});
    HardwareWindowRequests requests;
    requests.duplicate_row = 0;
    // The copy is inserted right after its source, at index 1. Its saved device "gone" is not in
    // the report, so the identity and channel 3 are cleared, while the device text is kept and the
    // physical channel moves from 1 to 2.
    apply_row_requests(rows, buses, requests, none.view());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].name, "Main Copy");
    EXPECT_EQ(rows[1].logical_bus, 3);
    EXPECT_EQ(rows[1].device_channel, 0u);
    EXPECT_EQ(rows[1].preferred_device_id, "");
    EXPECT_EQ(rows[1].device, "keep");
    EXPECT_EQ(rows[1].physical_channel, 2u);
    EXPECT_EQ(buses.aliases(), (BusAliasMap{{1, "Main"}, {2, "B"}, {3, "Main Copy"}})) << "an empty alias removes Bus 4's";

    requests = {};
    // Valid indexes are 0 to 3 here, so 7 must leave the rows alone.
    requests.remove_row = 7;
    apply_row_requests(rows, buses, requests, none.view());
    EXPECT_EQ(rows.size(), 4u) << "an invalid index is ignored";
    std::vector<HardwareChannelConfig> one = {row(HardwareType::Simulator, 1)};
    requests.remove_row = 0;
    apply_row_requests(one, buses, requests, none.view());
    EXPECT_EQ(one.size(), 1u) << "the last row stays";

    // All buses 1..998 used: the copy gets 999.
    std::vector<HardwareChannelConfig> many;
    for (BusNumber b = 1; b <= 999; ++b) many.push_back(row(HardwareType::Simulator, b));
    // Bus numbers given to copies end at 999: with 1 to 999 taken, the copy shares 999 instead of
    // going on to 1000.
    EXPECT_EQ(duplicate_input_row(many, 0, none.view(), {}).logical_bus, 999);
    EXPECT_EQ(duplicate_input_row({row(HardwareType::Simulator, 1, "")}, 0, none.view(), {}).name, " Copy");
    // Bus 1 is free when no row uses it: the copy takes it.
    EXPECT_EQ(duplicate_input_row({row(HardwareType::Simulator, 2, "B")}, 0, none.view(), {}).logical_bus, 1);
}

// A bus the user named in the DBC/Bus settings, or mapped a DBC to, without
// a hardware input keeps its name: a copy goes to a bus nothing names.
TEST(HardwareInputsRows, ACopyNeverRenamesABusTheUserNamed) {
    Discovery none;
    std::vector<HardwareChannelConfig> rows = {row(HardwareType::Simulator, 1, "Main")};
    BusCatalogue buses;
    buses.set_aliases({{1, "Main"}, {2, "Powertrain"}});
    auto parsed = parse_dbc_text("VERSION \"\"\n\nBU_: ECU\n");
    // Stops the test here on a parse error, since the result is dereferenced just below.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    buses.set_database(3, std::make_shared<const DbcDatabase>(std::move(*parsed), "body.dbc", ""));
    HardwareWindowRequests requests;
    requests.duplicate_row = 0;
    apply_row_requests(rows, buses, requests, none.view());
    ASSERT_EQ(rows.size(), 2u);
    // Bus 1 has the input, bus 2 an alias and bus 3 a database, so 4 is the first bus that nothing
    // names.
    EXPECT_EQ(rows[1].logical_bus, 4);
    EXPECT_EQ(buses.aliases(), (BusAliasMap{{1, "Main"}, {2, "Powertrain"}, {4, "Main Copy"}}));
}

TEST(HardwareInputsCells, TypeChangeBitratesAndChannels) {
    HardwareChannelConfig r = row(HardwareType::Vector, 1);
    r.preferred_device_id = "x";
    r.device = "y";
    r.device_channel = 2;
    r.physical_channel = 7;
    r.baudrate = 250000;
    // Clears what ties the row to one device and puts the physical channel back to 1; the bitrate
    // belongs to the bus and stays.
    reset_device_binding(r);
    EXPECT_EQ(r.device, "");
    EXPECT_EQ(r.preferred_device_id, "");
    EXPECT_EQ(r.device_channel, 0u);
    EXPECT_EQ(r.physical_channel, 1u);
    EXPECT_EQ(r.baudrate, 250000u);

    // Fractions are cut off, not rounded: 1500000 reads "1M". The text is a short label and cannot
    // be turned back into the rate.
    EXPECT_EQ(bitrate_text(83333), "83k");
    EXPECT_EQ(bitrate_text(1500000), "1M");
    EXPECT_EQ(bitrate_text(500000), "500k");
    // An empty list still gets a height of 48. Three devices take 84, or 28 apiece, and 40 devices
    // get 320, so long lists are capped.
    EXPECT_EQ(device_list_height(0), 48.0f);
    EXPECT_EQ(device_list_height(3), 84.0f);
    EXPECT_EQ(device_list_height(40), 320.0f);

    const auto two = device(HardwareType::Kvaser, "K", {1, 2});
    HardwareChannelConfig k = row(HardwareType::Kvaser, 1);
    // The device has no channel 5, so the binding falls back to its first channel instead of
    // storing a number that does not exist.
    assign_discovered_device(k, two, 5);
    EXPECT_EQ(k.device_channel, 1u);
    assign_discovered_device(k, two, 2);
    EXPECT_EQ(k.device_channel, 2u);
    EXPECT_EQ(k.physical_channel, 12u);

    HardwareChannelConfig p = row(HardwareType::Pcan, 1);
    // Building the cell also writes to the row: with a single channel there is nothing to choose,
    // so channel 3 and physical channel 13 are bound on the spot.
    const auto fixed = channel_cell(p, device(HardwareType::Pcan, "P", {3}));
    EXPECT_EQ(fixed.kind, ChannelCell::Kind::Fixed);
    EXPECT_EQ(fixed.text, "Ch 3");
    EXPECT_EQ(p.device_channel, 3u);
    EXPECT_EQ(p.physical_channel, 13u);
    EXPECT_EQ(channel_cell(p, std::nullopt).tooltip, "Select a detected device first.");
    HardwareChannelConfig u = row(HardwareType::UsbCom, 1);
    // The hardware type is judged before the missing device, because asking the user to select one
    // would not help here.
    EXPECT_EQ(channel_cell(u, std::nullopt).tooltip, "This hardware type has no selectable physical channel.");
    EXPECT_EQ(channel_cell(k, two).kind, ChannelCell::Kind::Choice);
}

TEST(HardwareInputsCells, DriverAndDeviceTexts) {
    Discovery d;
    EXPECT_EQ(driver_cell(HardwareType::Vector, d.view(true)).text, "Checking...");
    EXPECT_TRUE(driver_cell(HardwareType::Vector, d.view(true)).spinner);
    // With no status in the report the cell names the driver interface; USB-COM has none and shows
    // a dash.
    EXPECT_EQ(driver_cell(HardwareType::Vector, d.view()).text, "Vector XL API");
    EXPECT_EQ(driver_cell(HardwareType::UsbCom, d.view()).text, "-");
    d.report.driver_status = {{HardwareType::Kvaser, DriverStatus::Missing}, {HardwareType::Pcan, DriverStatus::Ready},
                              {HardwareType::Vector, DriverStatus::NoChannel}};
    const auto kvaser = driver_cell(HardwareType::Kvaser, d.view());
    EXPECT_EQ(kvaser.text, "⚠ Driver Missing");
    EXPECT_EQ(kvaser.tooltip,
              "Required downloads:\n- Kvaser Linux Drivers and SDK (linuxcan)\n\nRequired runtime:\n- libcanlib.so.1\n\n"
              "How to download:\nDownload the latest Linux package.");
    EXPECT_FALSE(kvaser.link_url.empty());
    EXPECT_EQ(driver_cell(HardwareType::Pcan, d.view()).text, "✅ Driver Ready");
    EXPECT_EQ(driver_cell(HardwareType::Vector, d.view()).tooltip,
              "Vector driver is available, but no usable CAN channel was detected.");

    // Device cell: a saved reliable device that is unplugged.
    HardwareChannelConfig r = row(HardwareType::Kvaser, 1);
    // A reliable identity must match exactly. No device of this type was found, so the cell asks
    // for a new choice.
    r.preferred_device_id = "KV-9";
    r.preferred_device_identity_reliable = true;
    auto cell = device_cell(r, d.view());
    EXPECT_EQ(cell.shown, "Select device");
    EXPECT_EQ(cell.note, "Saved device is not connected. Select a device.");
    EXPECT_EQ(cell.empty_text, "No detected device");

    // An unreliable identity with two compatible devices.
    d.report.devices[HardwareType::Kvaser] = {device(HardwareType::Kvaser, "A", {1}, false, "same"),
                                              device(HardwareType::Kvaser, "B", {1}, false, "same")};
    // With an unreliable identity the compatibility id decides. "same" fits both A and B, so the
    // user has to pick, and "other" fits neither.
    r.preferred_device_identity_reliable = false;
    r.preferred_device_id = "usb-port-7";
    r.device_compatibility_id = "same";
    cell = device_cell(r, d.view());
    EXPECT_EQ(cell.note, "Multiple compatible devices detected. Select one.");
    r.device_compatibility_id = "other";
    EXPECT_EQ(device_cell(r, d.view()).note, "Saved device is not available. Select a device.");

    // A discovery error shows only when no device of the type was found.
    d.report.details[HardwareType::Pcan] = "libpcanbasic.so: not found";
    const auto failed = device_cell(row(HardwareType::Pcan, 1), d.view());
    EXPECT_EQ(failed.empty_text, "Device discovery failed");
    EXPECT_EQ(failed.empty_tooltip, "libpcanbasic.so: not found");

    // A USB-COM row naming a port with no discovered device shows the port's description.
    d.report.serial_ports = {{"/dev/ttyUSB3", "USB serial (FTDI)", "usb:F", "c", true}};
    HardwareChannelConfig u = row(HardwareType::UsbCom, 1);
    u.device = "/dev/ttyUSB3";
    EXPECT_EQ(device_cell(u, d.view()).shown, "USB serial (FTDI)");
    EXPECT_TRUE(device_cell(row(HardwareType::Simulator, 1), d.view()).none);
    EXPECT_EQ(device_entry_tooltip(device(HardwareType::Kvaser, "A", {1}, false)), "Device A\nSession identity: A");
}

// A simulator row counts the received frames of its bus on show: the frames
// this program sent and error frames are never replayed, and a bus with none
// received sends the counter frame.
TEST(HardwareInputsTable, TheSimulatorRowCountsTheReceivedFramesOfItsBus) {
    FrameList shown;
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 6; ++i) {
        CanFrame frame = new_can_frame(0x100 + i, std::vector<std::uint8_t>{1}, i < 5 ? 1 : 2);
        frame.is_rx = i % 2 == 0;  // 0x100, 0x102 and 0x104 received on bus 1; 0x105 sent on bus 2
        frames.push_back(frame);
    }
    // This frame is on bus 1 too, so counting it would make that bus's total 4 instead of 3.
    CanFrame error = new_can_frame(0, {}, 1);
    error.is_error = true;
    frames.push_back(error);
    shown.append(frames);
    const auto counts = simulator_replay_counts(shown);
    // Bus 2 has no entry at all, not one of zero, so the cell has to treat a missing bus as having
    // nothing to replay.
    EXPECT_EQ(counts, (std::map<BusNumber, std::size_t>{{1, 3}}));
    const Discovery d;
    EXPECT_EQ(device_cell(row(HardwareType::Simulator, 1), d.view(), counts).shown, "replays the 3 received frames on show");
    const DeviceCell none = device_cell(row(HardwareType::Simulator, 2), d.view(), counts);
    EXPECT_EQ(none.shown, "sends a counter frame");
    EXPECT_EQ(none.empty_tooltip, "With no received frames of this Bus on show, the simulator sends a counting frame every 10 ms.");
}

}  // namespace
}  // namespace narvo
