#pragma once

// The rules of the Hardware Inputs window, apart from its drawing: the rows it
// adds and copies, how a discovered device is bound to a row, what the Driver,
// Device and HW Ch cells show, and the requests one frame of the window raises.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "can/bus_number.hpp"
#include "dbc/bus_catalogue.hpp"
#include "hardware/config.hpp"
#include "hardware/discovery/devices.hpp"

namespace narvo {

// What one frame of the window asks for; applied after drawing.
struct HardwareWindowRequests {
    bool recheck_devices = false;
    std::optional<std::size_t> duplicate_row;
    std::optional<std::size_t> remove_row;
    bool close = false;
};

// The last discovery result as the window reads it, with the in-progress flag.
struct DiscoveryView {
    const DeviceDiscoveryReport* report = nullptr;  // none until a discovery finished
    bool in_progress = false;

    const std::vector<DiscoveredDevice>& devices_of(HardwareType type) const;
    std::optional<DriverStatus> driver_status(HardwareType type) const;
    const std::string* error_of(HardwareType type) const;
    const std::vector<ComPortEntry>& serial_ports() const;
};

// Simulator, Vector, Pcan, Kvaser, UsbCom (SocketCan is kept but not offered).
const std::vector<HardwareType>& offered_hardware_types();

struct BitratePreset {
    std::uint32_t value;
    const char* text;
};
const std::vector<BitratePreset>& nominal_bitrate_presets();
const std::vector<BitratePreset>& data_bitrate_presets();
const std::vector<std::uint32_t>& serial_bitrate_presets();
// "500k", "1M", "83k" (integer division).
std::string bitrate_text(std::uint32_t bitrate);

// A type change empties the row's device binding; bitrates and timings stay.
void reset_device_binding(HardwareChannelConfig& row);
// Binds the row to a device picked from the list, on the wanted channel when it has one.
void assign_discovered_device(HardwareChannelConfig& row, const DiscoveredDevice& device, std::uint32_t wanted_channel);
// Binds the row to the first channel of its preferred device that no enabled row of
// the same type and device uses. False (row unchanged) when there is none.
bool first_free_device_channel(HardwareChannelConfig& row, const std::vector<HardwareChannelConfig>& rows,
                               const DiscoveryView& discovery);

// "+ Add input": the row appended to the list.
HardwareChannelConfig new_input_row(const std::vector<HardwareChannelConfig>& rows, const BusAliasMap& aliases,
                                    const DiscoveryView& discovery);
// "Dup": the copy of row `index`, to be inserted right after it, on the first
// bus that no row uses and that has no alias or DBC: its name, which becomes
// its bus's alias, never renames a bus the user named or mapped (Bus 999 when
// there is none).
HardwareChannelConfig duplicate_input_row(const std::vector<HardwareChannelConfig>& rows, std::size_t index,
                                          const DiscoveryView& discovery, const BusCatalogue& buses);

// Applies the duplicate and remove requests, then shares the enabled rows'
// names as the aliases of their buses.
void apply_row_requests(std::vector<HardwareChannelConfig>& rows, BusCatalogue& buses,
                        const HardwareWindowRequests& requests, const DiscoveryView& discovery);
void share_bus_aliases(const std::vector<HardwareChannelConfig>& rows, BusCatalogue& buses);

// ---- cells -------------------------------------------------------------------

enum class CellTone { Weak, Ready, Warning, Error, Normal };

struct DriverCell {
    std::string text;
    CellTone tone = CellTone::Weak;
    std::string tooltip;
    bool spinner = false;
    std::string link_tooltip;  // a download link is shown when not empty
    std::string link_url;
};
DriverCell driver_cell(HardwareType type, const DiscoveryView& discovery);

struct DeviceCell {
    bool none = false;  // Simulator: what it sends, no device
    std::string shown;
    std::optional<DiscoveredDevice> matched;
    bool saved_device_missing = false;
    std::string note;  // amber note at the top of the list, when the saved device is missing
    std::string empty_text;  // "Device discovery failed" / "No detected device" when the type has none
    bool empty_is_error = false;
    std::string empty_tooltip;
};
// A simulator row names its source instead of a device: "replays the {n}
// received frames on show" (the received frames of its bus in
// `replay_counts`) or, with none, "sends a counter frame".
DeviceCell device_cell(const HardwareChannelConfig& row, const DiscoveryView& discovery,
                       const std::map<BusNumber, std::size_t>& replay_counts = {});
// The device entry's hover text.
std::string device_entry_tooltip(const DiscoveredDevice& device);
// The pop-up list's height for n devices.
float device_list_height(std::size_t device_count);

struct ChannelCell {
    enum class Kind { NotApplicable, NoDevice, Fixed, Choice } kind = Kind::NotApplicable;
    std::string text;  // "Ch 2", "-"
    std::string tooltip;
};
// Fixes a one-channel device's numbers on the row, as the cell does every frame.
ChannelCell channel_cell(HardwareChannelConfig& row, const std::optional<DiscoveredDevice>& matched);

// "Ch {}" with 0 shown as 1.
std::string channel_label(std::uint32_t number);

}  // namespace narvo
