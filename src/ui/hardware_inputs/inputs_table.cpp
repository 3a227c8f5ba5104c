/*
 * Decides what the rows of the hardware inputs table contain and what their cells show, without
 * drawing anything. Discovery results arrive through a read-only view whose lookups cope with a
 * missing report, so the cells and the row builders need no check of their own for it. Adding and
 * copying a row share one search for a free device channel and fall back to the next physical
 * channel number. Binding a device goes through two helpers, one for identity and one for channel,
 * so the paths that bind fill the same fields. Row names finally flow into the bus catalogue as
 * aliases.
 */
#include "ui/hardware_inputs/inputs_table.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "base/saturating.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

// Shared empty lists let the lookups return a reference even when there is nothing to refer to.
const std::vector<DiscoveredDevice> kNoDevices;
const std::vector<ComPortEntry> kNoPorts;

// The vendor-specific texts of the driver cell, kept apart so that one piece of code can serve
// each vendor.
struct VendorGuidance {
    const char* name_without_status;
    const char* page_title;
    std::vector<const char*> downloads;
    const char* runtime;
    const char* how_to;
    const char* url;
    const char* no_channel;
};

// Returns null for types without a vendor entry, such as the simulator, and the driver cell then
// shows a dash. The entries are function statics, so the returned pointers stay valid after the
// call.
const VendorGuidance* guidance(HardwareType type) {
    static const VendorGuidance vector{"Vector XL API", "Vector Download Center",
                                       {"Vector driver package for Linux", "XL Driver Library for Linux"}, "libvxlapi64.so",
                                       "Search for \"Linux\", then download both packages.",
                                       "https://www.vector.com/int/en/download/",
                                       "Vector driver is available, but no usable CAN channel was detected."};
    static const VendorGuidance pcan{"Peak driver", "PEAK-System driver download page",
                                     {"PCAN driver for Linux (peak-linux-driver)", "PCAN-Basic API for Linux"}, "libpcanbasic.so",
                                     "Download the latest Linux packages.", "https://www.peak-system.com/Drivers.523.0.html?&L=1",
                                     "Peak driver is available, but no usable CAN channel was detected."};
    static const VendorGuidance kvaser{"Kvaser driver", "Kvaser download page",
                                       {"Kvaser Linux Drivers and SDK (linuxcan)"}, "libcanlib.so.1",
                                       "Download the latest Linux package.", "https://www.kvaser.com/download/",
                                       "Kvaser CANlib is available, but no usable CAN channel was detected."};
    switch (type) {
        case HardwareType::Vector: return &vector;
        case HardwareType::Pcan: return &pcan;
        case HardwareType::Kvaser: return &kvaser;
        default: return nullptr;
    }
}

// Searches by channel number, not by position in the list. The result points into the device and
// is valid only as long as its channel list is unchanged.
const DiscoveredChannel* channel_numbered(const DiscoveredDevice& device, std::uint32_t number) {
    for (const auto& channel : device.channels) {
        if (channel.number == number) return &channel;
    }
    return nullptr;
}

// Copies the fields that let a later discovery find this device again. The channel is left alone,
// so callers pair this with bind_channel.
void bind_identity(HardwareChannelConfig& row, const DiscoveredDevice& device) {
    row.preferred_device_id = device.identity;
    row.device_compatibility_id = device.compatibility_id;
    row.device_display_name = device.display_name;
    row.preferred_device_identity_reliable = device.identity_reliable;
    row.lock_to_device = false;
    row.session_device_confirmed = true;
}

// Number 0 means no channel chosen yet and is stored as 1. If the device does not list the number,
// the row keeps its previous physical channel.
void bind_channel(HardwareChannelConfig& row, const DiscoveredDevice& device, std::uint32_t number) {
    row.device_channel = number == 0 ? 1 : number;
    if (const auto* channel = channel_numbered(device, row.device_channel)) row.physical_channel = channel->physical_channel;
}

}  // namespace

const std::vector<DiscoveredDevice>& DiscoveryView::devices_of(HardwareType type) const {
    if (!report) return kNoDevices;
    const auto it = report->devices.find(type);
    return it == report->devices.end() ? kNoDevices : it->second;
}

// An empty result covers two cases: no report yet, and a report that has no status for this type.
std::optional<DriverStatus> DiscoveryView::driver_status(HardwareType type) const {
    if (!report) return std::nullopt;
    const auto it = report->driver_status.find(type);
    return it == report->driver_status.end() ? std::nullopt : std::optional(it->second);
}

// The text belongs to the report; null means that the report holds no detail for this type or that
// there is no report.
const std::string* DiscoveryView::error_of(HardwareType type) const {
    if (!report) return nullptr;
    const auto it = report->details.find(type);
    return it == report->details.end() ? nullptr : &it->second;
}

const std::vector<ComPortEntry>& DiscoveryView::serial_ports() const { return report ? report->serial_ports : kNoPorts; }

const std::vector<HardwareType>& offered_hardware_types() {
    static const std::vector<HardwareType> types = {HardwareType::Simulator, HardwareType::Vector, HardwareType::Pcan,
                                                    HardwareType::Kvaser, HardwareType::UsbCom};
    return types;
}

const std::vector<BitratePreset>& nominal_bitrate_presets() {
    static const std::vector<BitratePreset> presets = {{125000, "125k"}, {250000, "250k"}, {500000, "500k"}, {1000000, "1M"}};
    return presets;
}

const std::vector<BitratePreset>& data_bitrate_presets() {
    static const std::vector<BitratePreset> presets = {
        {1000000, "1M"}, {2000000, "2M"}, {3000000, "3M"}, {4000000, "4M"}, {5000000, "5M"}};
    return presets;
}

const std::vector<std::uint32_t>& serial_bitrate_presets() {
    static const std::vector<std::uint32_t> presets = {921600, 460800, 230400, 115200, 57600, 9600};
    return presets;
}

std::string bitrate_text(std::uint32_t bitrate) {
    return bitrate < 1000000 ? fmt::format("{}k", bitrate / 1000) : fmt::format("{}M", bitrate / 1000000);
}

// The two channel fields reset differently: device_channel goes to 0, the value for none chosen,
// while physical_channel goes back to 1. The reliability flag becomes unset rather than false.
void reset_device_binding(HardwareChannelConfig& row) {
    row.device.clear();
    row.preferred_device_id.clear();
    row.device_compatibility_id.clear();
    row.device_display_name.clear();
    row.preferred_device_identity_reliable.reset();
    row.device_channel = 0;
    row.lock_to_device = false;
    row.session_device_confirmed = false;
    row.physical_channel = 1;
}

// Falls back to the device's first listed channel, or to 1 when it lists none. With channels 1 and
// 2, a wanted channel of 2 is kept, while a wanted channel of 3 ends up as 1.
void assign_discovered_device(HardwareChannelConfig& row, const DiscoveredDevice& device, std::uint32_t wanted_channel) {
    std::uint32_t number = 1;
    if (channel_numbered(device, wanted_channel)) {
        number = wanted_channel;
    } else if (!device.channels.empty()) {
        number = device.channels.front().number;
    }
    bind_identity(row, device);
    bind_channel(row, device, number);
    // A serial row is also identified by its port name, which is the name of the device's channel
    // here. The device cell compares the same two values.
    if (row.hardware_type == HardwareType::UsbCom && !device.channels.empty()) row.device = device.channels.front().name;
}

bool first_free_device_channel(HardwareChannelConfig& row, const std::vector<HardwareChannelConfig>& rows,
                               const DiscoveryView& discovery) {
    // The checks that can fail come before the first write, which is what leaves the row unchanged
    // on a false result.
    if (row.preferred_device_id.empty() || !discovery.report || discovery.report->devices.empty()) return false;
    const auto& devices = discovery.devices_of(row.hardware_type);
    const auto device = std::ranges::find_if(devices, [&](const DiscoveredDevice& d) { return d.identity == row.preferred_device_id; });
    if (device == devices.end() || device->channels.empty()) return false;
    for (const auto& channel : device->channels) {
        // Disabled rows do not hold their channel. For a copy, the enabled source row counts as a
        // user: with channels 1 and 2 and the source on 1, the copy gets 2.
        const bool taken = std::ranges::any_of(rows, [&](const HardwareChannelConfig& other) {
            return other.enabled && other.hardware_type == row.hardware_type && other.preferred_device_id == row.preferred_device_id &&
                   other.device_channel == channel.number;
        });
        if (taken) continue;
        bind_identity(row, *device);
        bind_channel(row, *device, channel.number);
        return true;
    }
    return false;
}

// Starts from a copy of the last row, so settings such as protocol, bitrates and timings carry
// over; an empty list starts from the defaults. Name, bus and channel are then replaced.
HardwareChannelConfig new_input_row(const std::vector<HardwareChannelConfig>& rows, const BusAliasMap& aliases,
                                    const DiscoveryView& discovery) {
    HardwareChannelConfig row;
    if (!rows.empty()) row = rows.back();
    // The bus follows the number of rows, so three rows give Bus 4. The cap is applied before the
    // cast, so a long list cannot overflow the bus type.
    const auto bus = static_cast<BusNumber>(std::min<std::size_t>(rows.size() + 1, kMaxStoredBus));
    row.logical_bus = bus;
    const auto alias = aliases.find(bus);
    row.name = alias != aliases.end() ? alias->second : fmt::format("CAN {}", bus);
    // Without a free channel on a known device the row moves one physical channel up from the row
    // it was copied from; at the type's maximum the number stays put.
    if (!first_free_device_channel(row, rows, discovery)) saturating_increment(row.physical_channel);
    if (row.hardware_type == HardwareType::UsbCom) {
        const auto& ports = discovery.serial_ports();
        // Takes the first port that no serial row names. Unlike the channel search above, disabled
        // rows count as users here.
        const auto port = std::ranges::find_if(ports, [&](const ComPortEntry& entry) {
            return std::ranges::none_of(rows, [&](const HardwareChannelConfig& other) {
                return other.hardware_type == HardwareType::UsbCom && other.device == entry.port_name;
            });
        });
        if (port != ports.end()) {
            row.device = port->port_name;
            const auto& devices = discovery.devices_of(HardwareType::UsbCom);
            // The port entry carries the identity of its device, which links the port list to the
            // device list.
            const auto device = std::ranges::find_if(devices, [&](const DiscoveredDevice& d) { return d.identity == port->device_identity; });
            if (device != devices.end()) {
                bind_identity(row, *device);
                bind_channel(row, *device, 1);
            }
        } else {
            // All ports are in use or none was found. The port and identity copied from the last
            // row are cleared, so the new row does not claim that row's port.
            row.device.clear();
            row.preferred_device_id.clear();
            row.preferred_device_identity_reliable.reset();
            row.session_device_confirmed = false;
        }
    }
    return row;
}

// An index outside the list throws from at(), so callers check it first, as apply_row_requests
// does.
HardwareChannelConfig duplicate_input_row(const std::vector<HardwareChannelConfig>& rows, std::size_t index,
                                          const DiscoveryView& discovery, const BusCatalogue& buses) {
    HardwareChannelConfig copy = rows.at(index);
    copy.name = fmt::format("{} Copy", rows[index].name);
    BusNumber bus = 999;
    // Takes the lowest bus that passes all three tests, and disabled rows count as users too. With
    // rows on Bus 1 and 2 and an alias on Bus 3, the copy gets Bus 4.
    for (BusNumber candidate = 1; candidate <= 998; ++candidate) {
        if (std::ranges::none_of(rows, [&](const HardwareChannelConfig& r) { return r.logical_bus == candidate; }) &&
            buses.alias(candidate) == nullptr && buses.database(candidate) == nullptr) {
            bus = candidate;
            break;
        }
    }
    copy.logical_bus = bus;
    // With no free channel the copy gives up its device binding, since keeping it would put two
    // rows on the same device channel. The physical channel still moves on by one.
    if (!first_free_device_channel(copy, rows, discovery)) {
        saturating_increment(copy.physical_channel);
        copy.device_channel = 0;
        copy.preferred_device_id.clear();
        copy.device_compatibility_id.clear();
        copy.device_display_name.clear();
        copy.preferred_device_identity_reliable.reset();
        copy.lock_to_device = false;
        copy.session_device_confirmed = false;
    }
    return copy;
}

// Rows are taken in order, so when two enabled rows share a bus the later one decides its alias. A
// name that is blank after trimming removes the alias, and disabled rows change nothing.
void share_bus_aliases(const std::vector<HardwareChannelConfig>& rows, BusCatalogue& buses) {
    for (const auto& row : rows) {
        if (!row.enabled) continue;
        const std::string_view name = trim_unicode(row.name);
        if (name.empty()) buses.drop_alias(row.logical_bus); else buses.set_alias(row.logical_bus, std::string(name));
    }
}

// Requests with an index outside the list are ignored. A remove also needs at least two rows, so
// it cannot empty the list.
void apply_row_requests(std::vector<HardwareChannelConfig>& rows, BusCatalogue& buses,
                        const HardwareWindowRequests& requests, const DiscoveryView& discovery) {
    if (requests.duplicate_row && *requests.duplicate_row < rows.size()) {
        const std::size_t i = *requests.duplicate_row;
        auto copy = duplicate_input_row(rows, i, discovery, buses);
        // Inserting at i + 1 puts the copy right below its source; for the last row this equals
        // the end of the list, which insert accepts.
        rows.insert(rows.begin() + std::ptrdiff_t(i + 1), std::move(copy));
    }
    if (requests.remove_row && rows.size() >= 2 && *requests.remove_row < rows.size()) {
        rows.erase(rows.begin() + std::ptrdiff_t(*requests.remove_row));
    }
    // Runs on each call, with or without a request, so a name edited in the table reaches the
    // catalogue too.
    share_bus_aliases(rows, buses);
}

DriverCell driver_cell(HardwareType type, const DiscoveryView& discovery) {
    DriverCell cell;
    const VendorGuidance* vendor = guidance(type);
    if (!vendor) {
        cell.text = "-";
        return cell;
    }
    // While a pass runs, the status of the previous report is hidden and the cell shows the
    // spinner instead. Once idle, a missing status falls back to the vendor's plain name.
    const auto status = discovery.in_progress ? std::nullopt : discovery.driver_status(type);
    if (!status) {
        cell.spinner = discovery.in_progress;
        cell.text = discovery.in_progress ? "Checking..." : vendor->name_without_status;
        return cell;
    }
    switch (*status) {
        case DriverStatus::Ready:
            cell.text = "✅ Driver Ready";
            cell.tone = CellTone::Ready;
            break;
        case DriverStatus::NoChannel:
            cell.text = "⚠ No Device";
            cell.tone = CellTone::Warning;
            cell.tooltip = vendor->no_channel;
            break;
        case DriverStatus::Missing: {
            std::string downloads;
            // The newline goes in front of each entry except the first, so the list has no
            // trailing line break before the text that follows it.
            for (const char* line : vendor->downloads) downloads += fmt::format("{}- {}", downloads.empty() ? "" : "\n", line);
            cell.text = "⚠ Driver Missing";
            cell.tone = CellTone::Warning;
            cell.tooltip = fmt::format("Required downloads:\n{}\n\nRequired runtime:\n- {}\n\nHow to download:\n{}", downloads,
                                       vendor->runtime, vendor->how_to);
            cell.link_tooltip = fmt::format("Open the official {}\n\nRequired downloads:\n{}", vendor->page_title, downloads);
            cell.link_url = vendor->url;
            break;
        }
    }
    return cell;
}

// Fills the cell in stages: the simulator returns early, then the device is looked up, then an
// empty list is explained, and last comes the note about a missing saved device. The later stages
// rely on saved_device_missing being set by the lookup.
DeviceCell device_cell(const HardwareChannelConfig& row, const DiscoveryView& discovery,
                       const std::map<BusNumber, std::size_t>& replay_counts) {
    DeviceCell cell;
    if (row.hardware_type == HardwareType::Simulator) {
        cell.none = true;
        const auto found = replay_counts.find(row.logical_bus);
        // A bus without an entry is treated like one with 0 frames.
        const std::size_t frames = found == replay_counts.end() ? 0 : found->second;
        cell.shown = frames == 0 ? std::string("sends a counter frame")
                                 : fmt::format("replays the {} received frame{} on show", format_thousands(frames),
                                               frames == 1 ? "" : "s");
        cell.empty_tooltip = frames == 0 ? "With no received frames of this Bus on show, the simulator sends a counting frame "
                                           "every 10 ms."
                                         : "Starting a measurement replays the received frames of this Bus on show (a loaded "
                                           "log, or the last recording), in a loop; the frames this program sent are left out.";
        return cell;
    }
    const auto& devices = discovery.devices_of(row.hardware_type);
    // A serial row without a saved identity is the exception: it knows only its port name, so it
    // is matched through the devices' channel names below.
    if (!row.preferred_device_id.empty() || row.hardware_type != HardwareType::UsbCom) {
        cell.matched = find_matching_device(row, devices);
        // A row that had no identity saved is merely unassigned, not missing its device.
        cell.saved_device_missing = !cell.matched && !row.preferred_device_id.empty();
        cell.shown = cell.matched ? cell.matched->display_name : "Select device";
    } else {
        const auto device = std::ranges::find_if(devices, [&](const DiscoveredDevice& d) {
            return std::ranges::any_of(d.channels, [&](const DiscoveredChannel& c) { return c.name == row.device; });
        });
        if (device != devices.end()) {
            cell.matched = *device;
            cell.shown = device->display_name;
        } else {
            const auto& ports = discovery.serial_ports();
            const auto port = std::ranges::find_if(ports, [&](const ComPortEntry& p) { return p.port_name == row.device; });
            // A port that belongs to no discovered device still shows its description, but matched
            // stays empty.
            cell.shown = port != ports.end() ? port->description : "Select device";
        }
    }
    if (devices.empty()) {
        if (const std::string* error = discovery.error_of(row.hardware_type)) {
            cell.empty_text = "Device discovery failed";
            cell.empty_is_error = true;
            cell.empty_tooltip = *error;
        } else {
            cell.empty_text = "No detected device";
        }
    }
    if (cell.saved_device_missing) {
        // A reliable identity names one particular device, so similar ones are not counted.
        // Otherwise the note depends on how many could stand in.
        if (row.has_reliable_device_identity()) {
            cell.note = "Saved device is not connected. Select a device.";
        } else {
            const std::uint32_t wanted = std::max<std::uint32_t>(row.device_channel, 1);
            // A candidate needs the same compatibility id and the wanted channel, and for CAN FD
            // that channel must support it. Of two similar devices with one lacking FD, a CAN FD
            // row counts 1 and gets the "not available" note.
            const auto compatible = std::ranges::count_if(devices, [&](const DiscoveredDevice& d) {
                if (d.compatibility_id != row.device_compatibility_id) return false;
                const auto* channel = channel_numbered(d, wanted);
                return channel && (row.protocol != CanProtocol::CanFd || channel->fd_capable);
            });
            cell.note = compatible >= 2 ? "Multiple compatible devices detected. Select one."
                                        : "Saved device is not available. Select a device.";
        }
    }
    return cell;
}

// An unreliable identity is shown on a second line, which helps to tell apart devices with the
// same display name.
std::string device_entry_tooltip(const DiscoveredDevice& device) {
    return device.identity_reliable ? device.display_name : fmt::format("{}\nSession identity: {}", device.display_name, device.identity);
}

// Each entry takes 24 plus 12 once for the list, clamped to 48 through 320. One device gives 36
// and is raised to 48, five give 132, and 13 give 324, cut to 320. Zero devices count as one,
// leaving room for the empty text.
float device_list_height(std::size_t device_count) {
    const float h = float(std::max<std::size_t>(device_count, 1)) * 24.0f + 12.0f;
    return std::clamp(h, 48.0f, 320.0f);
}

std::string channel_label(std::uint32_t number) { return fmt::format("Ch {}", number == 0 ? 1 : number); }

// Besides describing the cell, this writes to the row when the device has a single channel, so the
// row must be the real one and not a copy.
ChannelCell channel_cell(HardwareChannelConfig& row, const std::optional<DiscoveredDevice>& matched) {
    ChannelCell cell;
    // These types return before the device is looked at, and kind keeps its default of
    // NotApplicable.
    if (row.hardware_type == HardwareType::Simulator || row.hardware_type == HardwareType::SocketCan ||
        row.hardware_type == HardwareType::UsbCom) {
        cell.text = "-";
        cell.tooltip = "This hardware type has no selectable physical channel.";
        return cell;
    }
    if (!matched) {
        cell.kind = ChannelCell::Kind::NoDevice;
        cell.text = "-";
        cell.tooltip = "Select a detected device first.";
        return cell;
    }
    if (matched->channels.size() == 1) {
        // With a single channel there is nothing to choose, so a number left over from another
        // device is overwritten here.
        row.device_channel = matched->channels.front().number;
        row.physical_channel = matched->channels.front().physical_channel;
        cell.kind = ChannelCell::Kind::Fixed;
        cell.text = channel_label(row.device_channel);
        cell.tooltip = "This detected device has one fixed hardware channel.";
        return cell;
    }
    cell.kind = ChannelCell::Kind::Choice;
    // A dash means that the stored number is not among the device's channels, which also covers a
    // device that lists none. The row is left unchanged until a channel is chosen.
    cell.text = channel_numbered(*matched, row.device_channel) ? channel_label(row.device_channel) : "-";
    return cell;
}

}  // namespace narvo
