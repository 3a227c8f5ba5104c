#pragma once

#include <chrono>

#include "hardware/backend.hpp"

namespace narvo {

// How long after a frame was on the bus the back end hands it on at most:
// zero for one that hands on each frame as it is read; a serial adapter's
// line time and read hand-off.
std::chrono::microseconds backend_delivery_latency(const CanBackend& backend);

}  // namespace narvo
