#pragma once

// The watchdog companion process: ends the local model server's process group
// once the parent that started both has gone.

#include <chrono>

#include "app/startup.hpp"

namespace narvo {

inline constexpr std::chrono::milliseconds kWatchdogInterval{2000};

// Returns when the server has ended by itself, or after it was ended because
// the parent went away; at once when either process id is missing. Both
// processes are named by their identity taken at start, so a recycled process
// id is neither waited for nor killed.
void run_watchdog_mode(const WatchdogMode& mode, std::chrono::milliseconds interval = kWatchdogInterval);

}  // namespace narvo
