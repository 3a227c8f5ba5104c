/*
 * Checks the serial port listing against a made-up sysfs tree in a scratch folder, so the result
 * does not depend on the machine's own ports. A test builds device folders, links tty entries to
 * them and then calls the enumerator, which has to find everything through those links and small
 * text files. The expected entries also fix the order of the list.
 */
#include "hardware/slcan/serial_ports.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace narvo {
namespace {

namespace fs = std::filesystem;

// A small sysfs look-alike: /class/tty entries linking to device folders.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "class/tty");
        // Targets for the subsystem links that tty() makes; without these folders the links would
        // dangle.
        fs::create_directories(root_ / "bus/pci");
        fs::create_directories(root_ / "bus/platform");
    }

    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is written out
        // before list() reads it.
        std::ofstream(path) << text << "\n";
    }
    fs::path usb_device(const std::string& name, const std::string& vid, const std::string& pid,
                        const std::string& serial, const std::string& manufacturer, const std::string& product) {
        const fs::path device = root_ / "devices/usb1" / name;
        write(device / "idVendor", vid);
        write(device / "idProduct", pid);
        // An empty argument leaves the attribute file out altogether instead of writing a blank
        // one.
        if (!serial.empty()) write(device / "serial", serial);
        if (!manufacturer.empty()) write(device / "manufacturer", manufacturer);
        if (!product.empty()) write(device / "product", product);
        return device;
    }
    void tty(const std::string& name, const fs::path& device, const std::string& subsystem = "",
             const std::string& type = "") {
        const fs::path entry = root_ / "class/tty" / name;
        fs::create_directories(entry);
        if (!device.empty()) {
            fs::create_directories(device);
            // This overload throws if the link exists, so each tty name can be linked to a device
            // only once per test.
            fs::create_directory_symlink(device, entry / "device");
            if (!subsystem.empty()) fs::create_directory_symlink(root_ / "bus" / subsystem, device / "subsystem");
        }
        if (!type.empty()) write(entry / "type", type);
    }
    std::vector<ComPortEntry> list() { return enumerate_serial_ports_in(root_ / "class/tty", "/dev"); }

    // Must stay declared before root_, whose initialiser calls scratch_.path().
    test::ScratchFolder scratch_;
    const fs::path root_ = scratch_.path();
};

TEST_F(FakeSysfs, ListsPortsByKind) {
    const auto ftdi = usb_device("1-1", "0403", "6015", "  FT12AB  ", "FTDI", "FT231X USB UART");
    // The link ends two folders below idVendor here and one below it for ttyACM0, so the
    // enumerator has to climb to find the USB attributes.
    tty("ttyUSB0", ftdi / "1-1:1.0/ttyUSB0");
    const auto bare = usb_device("1-2", "1d50", "606F", "", "WeAct", "");
    tty("ttyACM0", bare / "1-2:1.0");
    tty("ttyS4", root_ / "devices/pci0000:00/0000:00:16.3", "pci", "4");
    tty("ttyS0", root_ / "devices/platform/serial8250", "platform", "0");  // no UART behind it
    tty("ttyS1", root_ / "devices/platform/serial8251", "platform", "4");
    // Has no device link, so it is left out of the list.
    tty("tty0", {});
    tty("rfcomm0", root_ / "devices/virtual/bt/rfcomm0", "");

    const auto ports = list();
    ASSERT_EQ(ports.size(), 5u);
    // The list is sorted by path, not by creation: uppercase letters compare by byte value, which
    // puts ttyACM0 before ttyS1 and ttyUSB0 last.
    EXPECT_EQ(ports[0], (ComPortEntry{"/dev/rfcomm0", "/dev/rfcomm0 - Bluetooth Serial Port", "port:/dev/rfcomm0",
                                      "bluetooth-serial", false}));
    // Without a serial number the identity falls back to the lowercased path; 606F is lowercased
    // too.
    EXPECT_EQ(ports[1], (ComPortEntry{"/dev/ttyACM0", "/dev/ttyACM0 - WeAct USB Serial Device", "port:/dev/ttyacm0",
                                      "usb:1d50:606f", false}));
    EXPECT_EQ(ports[2], (ComPortEntry{"/dev/ttyS1", "/dev/ttyS1 - Serial Port", "port:/dev/ttys1", "serial", false}));
    EXPECT_EQ(ports[3], (ComPortEntry{"/dev/ttyS4", "/dev/ttyS4 - PCI Serial Port", "port:/dev/ttys4", "pci-serial",
                                      false}));
    EXPECT_EQ(ports[4], (ComPortEntry{"/dev/ttyUSB0", "/dev/ttyUSB0 - FTDI FT231X USB UART", "usb:0403:6015:FT12AB",
                                      "usb:0403:6015", true}));
}

TEST_F(FakeSysfs, MissingFolderGivesAnEmptyList) {
    EXPECT_TRUE(enumerate_serial_ports_in(root_ / "nothing", "/dev").empty());
    // SetUp made class/tty but this test adds no entry, so an existing empty folder is covered as
    // well.
    EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace narvo
