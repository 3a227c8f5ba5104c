#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "hardware/driver_library.hpp"

namespace narvo {

// The process-wide Kvaser library: loaded on first use under the current
// driver search path and kept; a failed load is not remembered, so the next
// call tries again. When the search path changes, the next call loads anew.
// Error: "{candidate}: {detailed loader error}" for each candidate, joined by ", ".
std::expected<DriverLibrary, std::string> load_canlib();

// Asks CANlib to look for attached hardware again (canEnumHardwareEx, else
// canEnumHardware, else nothing). Results are ignored.
void refresh_kvaser_hardware(const DriverLibrary& library);

// Number of usable (non-virtual) Kvaser channels, or why the driver cannot be used.
std::expected<std::uint32_t, std::string> check_kvaser_driver();

}  // namespace narvo
