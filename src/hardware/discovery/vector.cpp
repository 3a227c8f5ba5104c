/*
 * Turns the Vector driver's raw configuration record into a list of devices, or into a plain count
 * of channels. Both public entry points open a driver session, copy the record into a local
 * buffer, close the driver and only then parse. The parsers share one filter, usable_entries, so
 * the count equals the number of channels listed across the devices. The parsers take just bytes
 * and need no driver, so they can run on a stored record.
 */
#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "hardware/discovery/vendor.hpp"
#include "hardware/vector/backend.hpp"
#include "hardware/vector/xl_api.hpp"

namespace narvo {

namespace {

// An entry with one of these transceiver values is dropped even when its bus capabilities include
// the CAN bit.
constexpr std::uint16_t kNonCanTransceivers[] = {29, 313, 317, 640, 655, 656, 657};
constexpr std::uint32_t kBusCapabilityCan = 0x10000;
// Two bits in one mask: the test against it is for non-zero, so either bit alone marks a channel
// as FD capable.
constexpr std::uint32_t kCapabilitiesFd = 0x20000000 | 0x80000000;

// The channel entries the record holds and the buffer can contain.
std::vector<std::span<const std::uint8_t>> usable_entries(std::span<const std::uint8_t> config) {
    std::vector<std::span<const std::uint8_t>> entries;
    // Also protects the next line: with a shorter buffer the unsigned subtraction would wrap and
    // give a huge room.
    if (config.size() < xl::kConfigFirstChannel) return entries;
    const std::size_t room = (config.size() - xl::kConfigFirstChannel) / xl::kChannelConfigSize;
    // The smallest of three limits wins, because read_at does no bounds check of its own. A record
    // that claims 10 entries in a buffer with room for 3 yields 3, and a partial entry at the end
    // is cut off by the integer division.
    const std::size_t count = std::min<std::size_t>(
        {read_at<std::uint32_t>(config, xl::kConfigChannelCount), xl::kMaxChannelEntries, room});
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = config.subspan(xl::kConfigFirstChannel + i * xl::kChannelConfigSize, xl::kChannelConfigSize);
        const std::uint16_t transceiver = read_at<std::uint16_t>(entry, xl::kChannelTransceiver);
        const bool usable = entry[xl::kChannelHardwareType] > 1 &&
                            std::find(std::begin(kNonCanTransceivers), std::end(kNonCanTransceivers), transceiver) ==
                                std::end(kNonCanTransceivers) &&
                            (read_at<std::uint32_t>(entry, xl::kChannelBusCapabilities) & kBusCapabilityCan) != 0;
        if (usable) entries.push_back(entry);
    }
    return entries;
}

// An opened driver with the two calls still needed. The library member keeps the module loaded, so
// the pointers are valid only while the session or another copy of the library lives. Destroying a
// session does not close the driver; whoever opened it calls close_driver.
struct DriverSession {
    DriverLibrary library;
    xl::CloseDriverFn* close_driver;
    xl::GetDriverConfigFn* get_config;
};

// Loads the library, resolves the driver entry points and opens the driver.
std::expected<DriverSession, std::string> open_vector_driver() {
    auto library = load_vector_library();
    if (!library) {
        const DriverLoadFailure& failure = library.error();
        return std::unexpected(fmt::format("Vector XL API not found: {}", failure.attempts.empty()
                                                                              ? std::string(kNoVectorLibraryLocation)
                                                                              : failure.joined("; ")));
    }
    // Every entry point is resolved before the driver is opened, so a missing one returns early
    // with nothing to close.
    auto open_driver = resolve_driver_entry<xl::OpenDriverFn>(*library, "xlOpenDriver");
    if (!open_driver) return std::unexpected(open_driver.error());
    auto close_driver = resolve_driver_entry<xl::CloseDriverFn>(*library, "xlCloseDriver");
    if (!close_driver) return std::unexpected(close_driver.error());
    auto get_config = resolve_driver_entry<xl::GetDriverConfigFn>(*library, "xlGetDriverConfig");
    if (!get_config) return std::unexpected(get_config.error());
    if ((*open_driver)() != 0) return std::unexpected(std::string("Failed to open the Vector XL driver."));
    return DriverSession{std::move(*library), *close_driver, *get_config};
}

}  // namespace

std::uint32_t count_usable_vector_channels(std::span<const std::uint8_t> config) {
    return static_cast<std::uint32_t>(usable_entries(config).size());
}

std::vector<DiscoveredDevice> vector_devices_from_config(std::span<const std::uint8_t> config) {
    std::map<std::string, DiscoveredDevice> devices;
    for (const auto entry : usable_entries(config)) {
        const std::string name = device_name_text(entry.subspan(xl::kChannelName, xl::kChannelNameSize));
        const std::uint8_t hardware_type = entry[xl::kChannelHardwareType];
        const std::uint32_t serial = read_at<std::uint32_t>(entry, xl::kChannelSerial);
        const std::uint32_t article = read_at<std::uint32_t>(entry, xl::kChannelArticle);
        // Type 21 with article 7 gives "vector:type15:article00000007", as both numbers are
        // written in hex. Serial 0x1234 then adds ":serial00001234" to form the identity; serial 0
        // with hardware index 2 adds ":session-hw2" instead and marks the identity unreliable.
        const std::string compatibility_id = fmt::format("vector:type{:02x}:article{:08x}", hardware_type, article);
        const bool reliable = serial != 0;
        const std::string identity =
            reliable ? fmt::format("{}:serial{:08x}", compatibility_id, serial)
                     : fmt::format("{}:session-hw{}", compatibility_id, entry[xl::kChannelHardwareIndex]);
        // Entries with the same identity are channels of one device: the first creates it and
        // fills its fields, later ones only append a channel.
        auto [it, created] = devices.try_emplace(identity);
        DiscoveredDevice& device = it->second;
        if (created) {
            // "Box Channel 2" becomes "Box"; without " Channel" in it, find returns npos and the
            // whole name is kept.
            const std::string base = name.substr(0, name.find(" Channel"));
            device.identity = identity;
            device.compatibility_id = compatibility_id;
            device.display_name = reliable ? fmt::format("{} \u00B7 S/N {:08X}", base, serial)
                                           : fmt::format("{} \u00B7 HW {}", base, entry[xl::kChannelHardwareIndex]);
            device.identity_reliable = reliable;
            device.hardware_type = HardwareType::Vector;
        }
        const std::uint32_t capabilities = read_at<std::uint32_t>(entry, xl::kChannelCapabilities);
        // Both stored numbers count from 0 and are reported from 1: hardware channel 0 at channel
        // index 2 becomes number 1, physical channel 3.
        device.channels.push_back(DiscoveredChannel{name, entry[xl::kChannelHardwareChannel] + 1U,
                                                    entry[xl::kChannelIndex] + 1U, (capabilities & kCapabilitiesFd) != 0});
    }
    return devices_in_identity_order(std::move(devices));
}

std::expected<std::vector<DiscoveredDevice>, std::string> discover_vector_devices() {
    auto session = open_vector_driver();
    if (!session) return std::unexpected(session.error());
    std::vector<std::uint8_t> config(xl::kDriverConfigSize, 0);
    const xl::Status status = session->get_config(config.data());
    // Closed before the status is looked at, so the failure path closes the driver too. The record
    // is already in the local buffer.
    session->close_driver();
    if (status != 0) return std::unexpected(fmt::format("Vector device discovery failed: status {}", status));
    return vector_devices_from_config(config);
}

// An error means the driver could not be loaded or opened. A failed configuration read is reported
// as 0 channels instead, unlike in discover_vector_devices, which returns the status as an error.
std::expected<std::uint32_t, std::string> check_vector_driver() {
    auto session = open_vector_driver();
    if (!session) return std::unexpected(session.error());
    std::vector<std::uint8_t> config(xl::kDriverConfigSize, 0);
    const xl::Status status = session->get_config(config.data());
    session->close_driver();
    return status != 0 ? 0 : count_usable_vector_channels(config);
}

}  // namespace narvo
