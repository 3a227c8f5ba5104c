#pragma once

// Per-vendor parts of device discovery: the driver checks of the window's
// pass and the device lists, plus the record parsers they rest on.

#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "hardware/discovery/types.hpp"

namespace narvo {

// Usable Vector channels in a driver-configuration record, grouped into devices in identity order.
std::vector<DiscoveredDevice> vector_devices_from_config(std::span<const std::uint8_t> config);
std::uint32_t count_usable_vector_channels(std::span<const std::uint8_t> config);
std::expected<std::vector<DiscoveredDevice>, std::string> discover_vector_devices();
std::expected<std::uint32_t, std::string> check_vector_driver();

// PEAK USB channels of the attached-channel records (52 bytes each), grouped into devices.
std::vector<DiscoveredDevice> pcan_devices_from_records(std::span<const std::uint8_t> records);
std::expected<std::vector<DiscoveredDevice>, std::string> discover_pcan_devices();
std::expected<std::uint32_t, std::string> check_pcan_driver();

// The name part of a Kvaser channel name ("Kvaser Leaf #0 (Channel 0)" -> "Kvaser Leaf").
std::string kvaser_base_name(std::string_view channel_name);
std::expected<std::vector<DiscoveredDevice>, std::string> discover_kvaser_devices();

// Each device's channels in number order (ties keep their listed order).
void sort_device_channels(std::vector<DiscoveredDevice>& devices);
// Devices keyed by identity, in identity order, channels sorted as above.
std::vector<DiscoveredDevice> devices_in_identity_order(std::map<std::string, DiscoveredDevice> by_identity);

// The value of type T stored in host order at `offset` of a driver record
// (the caller has checked that it lies inside the record).
template <typename T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A fixed-size name field: up to its first NUL, invalid UTF-8 replaced, trimmed.
std::string device_name_text(std::span<const std::uint8_t> field);

}  // namespace narvo
