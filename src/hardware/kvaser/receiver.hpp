#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "hardware/backend.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/kvaser/canlib_api.hpp"

namespace narvo {

// Turns CANlib device times (microseconds from a counter that wraps at 2^32)
// into frame times counted from the first frame, never below 1.
class KvaserTimeline {
public:
    [[nodiscard]] std::uint64_t timestamp_us(std::uint64_t device_time);
    // The frame with this device time was delivered.
    void delivered(std::uint64_t device_time);

private:
    std::uint64_t high_ = 0;
    std::uint64_t previous_ = 0;
    bool delivered_before_ = false;
    std::optional<std::uint64_t> origin_;
};

// Receive loop of one open Kvaser channel; ends when `stop` is set or the
// frame channel's receiver is gone.
void run_kvaser_receiver(DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop, canlib::ReadWaitFn* read_wait,
                         int handle, std::uint32_t channel, FrameSender sender);

}  // namespace narvo
