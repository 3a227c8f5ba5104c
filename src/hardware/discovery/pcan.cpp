#include <algorithm>

#include "base/text_trim.hpp"
#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "hardware/discovery/vendor.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/pcan/basic_api.hpp"

namespace narvo {

namespace {

bool valid_device_id(std::uint32_t id) { return id != 0 && id != 0xFF && id != 0xFFFFFFFF; }

struct PcanLibrary {
    DriverLibrary library;
    pcan::GetValueFn* get_value;
};

std::expected<PcanLibrary, std::string> load_pcan_for_discovery() {
    const std::array<std::string_view, 1> names = {pcan::kLibraryName};
    auto library = load_first_driver_library(driver_library_candidates(driver_search_path(), names));
    if (!library) {
        if (library.error().attempts.empty()) return std::unexpected(std::string("No PCAN-Basic location is configured."));
        return std::unexpected(library.error().joined(", "));
    }
    auto get_value = resolve_driver_entry<pcan::GetValueFn>(*library, "CAN_GetValue");
    if (!get_value) return std::unexpected(get_value.error());
    return PcanLibrary{std::move(*library), *get_value};
}

std::expected<std::uint32_t, std::string> attached_channel_count(const PcanLibrary& pcan_library) {
    std::uint32_t count = 0;
    if (const pcan::Status status = pcan_library.get_value(0, pcan::kParameterAttachedChannelCount, &count, 4);
        status != 0) {
        return std::unexpected(fmt::format("Peak channel discovery failed with status 0x{:X}", status));
    }
    return count;
}

}  // namespace

std::vector<DiscoveredDevice> pcan_devices_from_records(std::span<const std::uint8_t> records) {
    std::vector<DiscoveredDevice> devices;
    std::optional<std::size_t> previous;
    for (std::size_t offset = 0; offset + pcan::kChannelInformationSize <= records.size();
         offset += pcan::kChannelInformationSize) {
        const auto record = records.subspan(offset, pcan::kChannelInformationSize);
        const auto handle = read_at<std::uint16_t>(record, pcan::kInfoHandle);
        const std::uint32_t usb_channel = pcan::usb_channel_of(handle);
        if (usb_channel == 0) continue;
        const std::uint8_t device_type = record[pcan::kInfoDeviceType];
        const std::uint8_t controller = record[pcan::kInfoController];
        const auto features = read_at<std::uint32_t>(record, pcan::kInfoFeatures);
        const auto device_id = read_at<std::uint32_t>(record, pcan::kInfoDeviceId);
        std::string name = device_name_text(record.subspan(pcan::kInfoDeviceName, pcan::kInfoDeviceNameSize));
        if (name.empty()) name = "PCAN device";
        const std::string compatibility_id =
            fmt::format("pcan:type{:02x}:{}:features{:08x}", device_type, ascii_lower(name), features);
        const std::string id_key = fmt::format("pcan:type{:02x}:id{:08x}", device_type, device_id);
        const std::uint32_t number = controller + 1U;

        std::optional<std::size_t> chosen;
        if (controller != 0) {
            if (previous && devices[*previous].compatibility_id == compatibility_id) chosen = previous;
        } else if (valid_device_id(device_id)) {
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (devices[i].identity == id_key) {
                    chosen = i;
                    break;
                }
            }
        }
        bool session_identity = false;
        if (chosen) {
            auto& channels = devices[*chosen].channels;
            const bool taken = std::any_of(channels.begin(), channels.end(),
                                           [&](const DiscoveredChannel& c) { return c.number == number; });
            if (taken) {
                devices[*chosen].identity_reliable = false;
                chosen.reset();
                session_identity = true;
            }
        }
        if (!chosen) {
            DiscoveredDevice device;
            if (valid_device_id(device_id) && !session_identity) {
                device.identity = id_key;
                device.display_name = fmt::format("{} \u00B7 ID {:08X}", name, device_id);
                device.identity_reliable = true;
            } else {
                device.identity = fmt::format("pcan:session-handle{:04x}", handle);
                device.display_name = name;
            }
            device.compatibility_id = compatibility_id;
            device.hardware_type = HardwareType::Pcan;
            devices.push_back(std::move(device));
            chosen = devices.size() - 1;
        }
        devices[*chosen].channels.push_back(DiscoveredChannel{fmt::format("Channel {}", number), number, usb_channel,
                                                              (features & pcan::kFeatureFd) != 0});
        previous = chosen;
    }
    sort_device_channels(devices);
    return devices;
}

std::expected<std::vector<DiscoveredDevice>, std::string> discover_pcan_devices() {
    auto pcan_library = load_pcan_for_discovery();
    if (!pcan_library) return std::unexpected(pcan_library.error());
    auto count = attached_channel_count(*pcan_library);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::vector<DiscoveredDevice>{};
    std::vector<std::uint8_t> records(std::size_t{*count} * pcan::kChannelInformationSize, 0);
    if (const pcan::Status status = pcan_library->get_value(0, pcan::kParameterAttachedChannels, records.data(),
                                                            static_cast<std::uint32_t>(records.size()));
        status != 0) {
        return std::unexpected(fmt::format("Peak attached-channel information failed with status 0x{:X}", status));
    }
    return pcan_devices_from_records(records);
}

std::expected<std::uint32_t, std::string> check_pcan_driver() {
    auto pcan_library = load_pcan_for_discovery();
    if (!pcan_library) return std::unexpected(pcan_library.error());
    return attached_channel_count(*pcan_library);
}

}  // namespace narvo
