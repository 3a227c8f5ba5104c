/*
 * Loads the CANlib library once per process and uses it to find Kvaser channels. The driver check
 * builds on the channel listing, which in turn takes its library from the shared cache. Errors
 * travel up as text, so callers can show them as they are.
 */
#include "hardware/kvaser/driver.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "hardware/kvaser/canlib_api.hpp"

namespace narvo {

namespace {

// The mutex guards both other fields. loaded_with means something only while library is set.
struct CanlibCache {
    std::mutex mutex;
    std::optional<DriverLibrary> library;
    DriverSearchPath loaded_with;
};

CanlibCache& canlib_cache() {
    static CanlibCache cache;
    return cache;
}

}  // namespace

std::expected<DriverLibrary, std::string> load_canlib() {
    const DriverSearchPath search_path = driver_search_path();
    CanlibCache& cache = canlib_cache();
    // Held through the whole load, so two threads calling at once cannot both load the library.
    std::lock_guard lock(cache.mutex);
    if (cache.library && cache.loaded_with == search_path) return *cache.library;
    // Dropped before the attempt: if loading under the new path fails, the cache is empty and no
    // later call gets a library from the old path.
    cache.library.reset();
    const auto candidates = driver_library_candidates(search_path, canlib::kLibraryNames);
    auto library = load_first_driver_library(candidates);
    if (!library) {
        // No attempts means there was no candidate to try, so there is no loader error to report.
        if (library.error().attempts.empty()) return std::unexpected(std::string("No Kvaser CANlib location is configured."));
        return std::unexpected(library.error().joined(", "));
    }
    cache.library = *library;
    cache.loaded_with = search_path;
    return std::move(*library);
}

void refresh_kvaser_hardware(const DriverLibrary& library) {
    if (auto enum_ex = resolve_driver_symbol<canlib::EnumHardwareExFn>(library, "canEnumHardwareEx")) {
        int count = 0;
        (*enum_ex)(&count);
        return;
    }
    if (auto enum_plain = resolve_driver_symbol<canlib::EnumHardwareFn>(library, "canEnumHardware")) (*enum_plain)();
}

std::expected<KvaserChannelListing, std::string> list_kvaser_channels() {
    auto library = load_canlib();
    if (!library) return std::unexpected(library.error());
    // All three required entry points are resolved before the first call into CANlib, so a missing
    // symbol ends the listing with nothing initialised.
    auto initialize = resolve_driver_entry<canlib::InitializeLibraryFn>(*library, "canInitializeLibrary");
    if (!initialize) return std::unexpected(initialize.error());
    auto channel_count = resolve_driver_entry<canlib::GetNumberOfChannelsFn>(*library, "canGetNumberOfChannels");
    if (!channel_count) return std::unexpected(channel_count.error());
    auto channel_data = resolve_driver_entry<canlib::GetChannelDataFn>(*library, "canGetChannelData");
    if (!channel_data) return std::unexpected(channel_data.error());

    (*initialize)();
    // Must come before the count is read, so that the count reflects the hardware attached now.
    refresh_kvaser_hardware(*library);
    int count = 0;
    if (const canlib::Status status = (*channel_count)(&count); status != 0) {
        return std::unexpected(fmt::format("Kvaser CANlib channel discovery failed: {}", status));
    }
    return KvaserChannelListing{std::move(*library), *channel_data, count};
}

std::expected<std::uint32_t, std::string> check_kvaser_driver() {
    if (!driver_library_file_present(driver_search_path(), canlib::kLibraryNames)) {
        return std::unexpected(std::string("Kvaser driver is not installed."));
    }
    auto listing = list_kvaser_channels();
    if (!listing) return std::unexpected(listing.error());
    std::uint32_t usable = 0;
    for (int channel = 0; channel < listing->channel_count; ++channel) {
        std::uint32_t card_type = 0;
        // A channel whose card type cannot be read is skipped, not reported as an error. Card
        // types 1, 8 and 8 on three channels give 2; no channels give 0, which is still a success.
        if (listing->channel_data(channel, canlib::kItemCardType, &card_type, sizeof card_type) == 0 &&
            card_type >= canlib::kFirstRealCardType) {
            ++usable;
        }
    }
    return usable;
}

}  // namespace narvo
