#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "hardware/discovery/vendor.hpp"
#include "hardware/kvaser/canlib_api.hpp"
#include "hardware/kvaser/driver.hpp"
#include "base/text_trim.hpp"

namespace narvo {

namespace {

// Low 32 bits then high 32 bits, each as 8 hex digits.
std::string split_hex(std::uint64_t value, bool upper) {
    const auto low = static_cast<std::uint32_t>(value);
    const auto high = static_cast<std::uint32_t>(value >> 32);
    return upper ? fmt::format("{:08X}{:08X}", low, high) : fmt::format("{:08x}{:08x}", low, high);
}

}  // namespace

std::string kvaser_base_name(std::string_view channel_name) {
    const std::string lower = ascii_lower(channel_name);
    std::size_t cut = lower.find(" (channel");
    if (cut == std::string::npos) cut = lower.find(" channel");
    std::string_view base = trim_unicode(channel_name.substr(0, cut));
    if (const auto hash = base.rfind(" #"); hash != std::string_view::npos) {
        const std::string_view tail = base.substr(hash + 2);
        if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            base = trim_unicode(base.substr(0, hash));
        }
    }
    return base.empty() ? std::string("Kvaser device") : std::string(base);
}

std::expected<std::vector<DiscoveredDevice>, std::string> discover_kvaser_devices() {
    auto listing = list_kvaser_channels();
    if (!listing) return std::unexpected(listing.error());
    const int count = listing->channel_count;
    const auto read = [&](int channel, int item, auto& value) {
        return listing->channel_data(channel, item, &value, sizeof value) == 0;
    };

    std::map<std::string, DiscoveredDevice> devices;
    for (int c = 0; c < count; ++c) {
        std::uint32_t capabilities = 0;
        const bool fd_capable = read(c, canlib::kItemCapabilities, capabilities) &&
                                (capabilities & canlib::kCapabilityCanFd) != 0;
        std::uint32_t card_type = 0;
        if (!read(c, canlib::kItemCardType, card_type) || card_type < canlib::kFirstRealCardType) continue;
        std::uint32_t card_number = 0;
        if (!read(c, canlib::kItemCardNumber, card_number)) card_number = static_cast<std::uint32_t>(c);
        std::uint32_t channel_on_card = 0;
        channel_on_card = read(c, canlib::kItemChannelOnCard, channel_on_card) ? channel_on_card + 1 : 1;
        std::uint64_t serial = 0;
        if (!read(c, canlib::kItemCardSerial, serial)) serial = 0;
        std::uint64_t ean = 0;
        const bool ean_read = read(c, canlib::kItemCardEan, ean);
        if (!ean_read) ean = 0;

        const std::string compatibility_id = fmt::format("kvaser:{}:type{:x}", split_hex(ean, false), card_type);
        const bool reliable = ean_read && ean != 0 && serial != 0;
        const std::string identity = reliable ? fmt::format("{}:{}", compatibility_id, split_hex(serial, false))
                                              : fmt::format("{}:session-card{}", compatibility_id, card_number);

        std::array<std::uint8_t, 128> name_buffer{};
        std::string channel_name = listing->channel_data(c, canlib::kItemChannelName, name_buffer.data(), name_buffer.size()) == 0
                                       ? device_name_text(name_buffer)
                                       : fmt::format("Kvaser channel {}", c + 1);

        auto [it, created] = devices.try_emplace(identity);
        DiscoveredDevice& device = it->second;
        if (created) {
            const std::string base = kvaser_base_name(channel_name);
            device.identity = identity;
            device.compatibility_id = compatibility_id;
            device.display_name = reliable ? fmt::format("{} \u00B7 S/N {}", base, split_hex(serial, true)) : base;
            device.identity_reliable = reliable;
            device.hardware_type = HardwareType::Kvaser;
        }
        device.channels.push_back(
            DiscoveredChannel{std::move(channel_name), channel_on_card, static_cast<std::uint32_t>(c) + 1, fd_capable});
    }
    return devices_in_identity_order(std::move(devices));
}

}  // namespace narvo
