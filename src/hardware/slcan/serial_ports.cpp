/*
 * Builds a sorted list of serial ports from a sysfs tty class folder. Each name is resolved to its
 * backing device, and names without one are dropped. The rest are first looked up as USB by
 * climbing the parent folders; when that finds nothing, the subsystem link or the name chooses
 * between PCI, Bluetooth and a generic port. Failed lookups end as empty values or skipped
 * entries, so one unreadable device does not cost the others their place.
 */
#include "hardware/slcan/serial_ports.hpp"

#include "base/text_trim.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace narvo {

namespace fs = std::filesystem;

namespace {

enum class PortKind { Usb, Pci, Bluetooth, Other };

struct UsbDetails {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial;
    std::string manufacturer;
    std::string product;
};

// A sysfs attribute without its line end; empty when absent.
std::optional<std::string> read_attribute(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// The whole trimmed text has to be hex digits that fit 16 bits. "00ab" gives 0xab, while "0x00ab"
// gives none because parsing stops at the x, and "12345" gives none because it overflows.
std::optional<std::uint16_t> read_hex_id(const fs::path& path) {
    const auto text = read_attribute(path);
    if (!text) return std::nullopt;
    const std::string value(trim_ascii(*text));
    std::uint16_t id = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id, 16);
    if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return id;
}

// Takes the last part of the link's target, so a link to "../../bus/pci" gives "pci". An
// unreadable link gives an empty string, which matches no known subsystem.
std::string subsystem_of(const fs::path& device) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(device / "subsystem", ec);
    return ec ? std::string{} : target.filename().string();
}

// The USB device a tty hangs below, found by walking up to the folder with the ids.
std::optional<UsbDetails> usb_details(const fs::path& device) {
    // The root needs its own check because its parent is itself, and the walk would never end
    // there. A relative path ends at the empty path instead.
    for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        const auto vendor = read_hex_id(dir / "idVendor");
        const auto product = read_hex_id(dir / "idProduct");
        // Both ids must parse in the same folder. The nearest such folder wins, so an adapter
        // behind a hub is described by its own ids and not the hub's.
        if (!vendor || !product) continue;
        UsbDetails details{*vendor, *product, {}, {}, {}};
        details.serial = read_attribute(dir / "serial").value_or("");
        details.manufacturer = read_attribute(dir / "manufacturer").value_or("");
        details.product = read_attribute(dir / "product").value_or("");
        return details;
    }
    return std::nullopt;
}

// Ids 0x12 and 0xab with serial "S1" give the identity "usb:0012:00ab:S1", which stays the same
// when the adapter moves to another port. Without a serial the identity is made from the port name
// and identity_reliable is left at its default.
ComPortEntry usb_entry(const std::string& port_name, const UsbDetails& usb) {
    const std::string usb_key = fmt::format("usb:{:04x}:{:04x}", usb.vendor_id, usb.product_id);
    const std::string product = usb.product.empty() ? std::string("USB Serial Device") : usb.product;
    const std::string device_text = usb.manufacturer.empty() ? product : fmt::format("{} {}", usb.manufacturer, product);
    ComPortEntry entry;
    entry.port_name = port_name;
    entry.description = fmt::format("{} - {}", port_name, device_text);
    entry.compatibility_id = usb_key;
    // Trimming comes before the empty check, so a serial of blanks alone counts as no serial.
    const std::string serial(trim_ascii(usb.serial));
    if (!serial.empty()) {
        entry.device_identity = fmt::format("{}:{}", usb_key, serial);
        entry.identity_reliable = true;
    } else {
        entry.device_identity = fmt::format("port:{}", ascii_lower(port_name));
    }
    return entry;
}

ComPortEntry plain_entry(const std::string& port_name, PortKind kind) {
    const auto [text, compatibility] = [&]() -> std::pair<std::string_view, std::string_view> {
        switch (kind) {
            case PortKind::Pci: return {"PCI Serial Port", "pci-serial"};
            case PortKind::Bluetooth: return {"Bluetooth Serial Port", "bluetooth-serial"};
            case PortKind::Usb:
            case PortKind::Other: break;
        }
        return {"Serial Port", "serial"};
    }();
    ComPortEntry entry;
    entry.port_name = port_name;
    entry.description = fmt::format("{} - {}", port_name, text);
    entry.device_identity = fmt::format("port:{}", ascii_lower(port_name));
    entry.compatibility_id = std::string(compatibility);
    return entry;
}

}  // namespace

std::vector<ComPortEntry> enumerate_serial_ports_in(const fs::path& tty_class_dir, std::string_view device_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error while opening or stepping through the folder ends the loop and keeps the names
    // gathered so far.
    for (fs::directory_iterator it(tty_class_dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so sorting keeps the listing stable. The order is by
    // character: "ttyUSB10" comes before "ttyUSB2".
    std::sort(names.begin(), names.end());

    std::vector<ComPortEntry> entries;
    for (const auto& name : names) {
        const fs::path tty = tty_class_dir / name;
        std::error_code device_error;
        // Resolving the links matters for usb_details: its walk must climb the real device tree,
        // not the class folder the link sits in.
        const fs::path device = fs::canonical(tty / "device", device_error);
        if (device_error) continue;  // virtual terminals and pseudo-terminals have no backing device
        // Legacy UART slots report type 0 when no hardware answers behind them.
        if (const auto type = read_attribute(tty / "type"); type && trim_ascii(*type) == "0") continue;

        const std::string port_name = fmt::format("{}/{}", device_dir, name);
        // USB is tried before the subsystem, since the ids may sit several folders above the tty's
        // own device.
        if (const auto usb = usb_details(device)) {
            entries.push_back(usb_entry(port_name, *usb));
            continue;
        }
        const std::string subsystem = subsystem_of(device);
        PortKind kind = PortKind::Other;
        if (subsystem == "pci") {
            kind = PortKind::Pci;
        } else if (subsystem == "bluetooth" || name.starts_with("rfcomm")) {
            kind = PortKind::Bluetooth;
        }
        entries.push_back(plain_entry(port_name, kind));
    }
    return entries;
}

std::vector<ComPortEntry> enumerate_serial_ports() { return enumerate_serial_ports_in("/sys/class/tty", "/dev"); }

}  // namespace narvo
