#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "hardware/backend.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/pcan/basic_api.hpp"

namespace narvo {

// Turns PCAN-Basic messages of one channel into frames: time stamps counted
// from the first message, error frames, and status messages without repeats.
class PcanFrameDecoder {
public:
    PcanFrameDecoder(std::uint32_t usb_channel, bool fd) : usb_channel_(usb_channel), fd_(fd) {}

    // One message as read; `length` is the payload length in bytes.
    std::optional<CanFrame> decode(std::uint32_t id, std::uint8_t type, std::span<const std::uint8_t> data,
                                   std::size_t length, std::uint64_t device_time_us);

private:
    std::uint64_t timestamp_us(std::uint64_t device_time_us);

    std::uint32_t usb_channel_;
    bool fd_;
    std::optional<std::uint64_t> origin_;
    std::optional<std::uint32_t> last_status_;
};

// Receive loops of one initialised channel; each releases the channel with
// CAN_Uninitialize when it ends (stop flag set or frame receiver gone).
void run_pcan_receiver(FrameSender sender, DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop,
                       pcan::ReadFn* read, pcan::UninitializeFn* uninitialize, pcan::Handle handle);
void run_pcan_fd_receiver(FrameSender sender, DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop,
                          pcan::ReadFdFn* read, pcan::UninitializeFn* uninitialize, pcan::Handle handle);

}  // namespace narvo
