#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "hardware/driver_library.hpp"
#include "hardware/kvaser/canlib_api.hpp"

namespace narvo {

// The process-wide Kvaser library: loaded on first use under the current
// driver search path and kept; a failed load is not remembered, so the next
// call tries again. When the search path changes, the next call loads anew.
// Error: "{candidate}: {detailed loader error}" for each candidate, joined by ", ".
std::expected<DriverLibrary, std::string> load_canlib();

// Asks CANlib to look for attached hardware again (canEnumHardwareEx, else
// canEnumHardware, else nothing). Results are ignored.
void refresh_kvaser_hardware(const DriverLibrary& library);

// The loaded library after initialising it and refreshing its hardware list,
// with the channel-data entry point and the number of channels it reports.
struct KvaserChannelListing {
    DriverLibrary library;
    canlib::GetChannelDataFn* channel_data = nullptr;
    int channel_count = 0;
};
std::expected<KvaserChannelListing, std::string> list_kvaser_channels();

// Number of usable (non-virtual) Kvaser channels, or why the driver cannot be used.
std::expected<std::uint32_t, std::string> check_kvaser_driver();

}  // namespace narvo
