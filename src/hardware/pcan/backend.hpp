#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hardware/backend.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/config.hpp"
#include "hardware/vendor_channel.hpp"
#include "hardware/pcan/basic_api.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// Asks the driver to queue status frames, then error frames, for a channel.
std::expected<void, std::string> enable_pcan_status_and_error_frames(const DriverLibrary& library, pcan::Handle handle);

// A PEAK USB channel driven through PCAN-Basic. Its receive thread owns the
// initialised channel and releases it when it ends.
class PcanBackend final : public CanBackend {
public:
    explicit PcanBackend(const HardwareChannelConfig& input);
    ~PcanBackend() override;
    PcanBackend(const PcanBackend&) = delete;
    PcanBackend& operator=(const PcanBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "Peak"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    [[nodiscard]] bool is_active() const override { return active_; }

private:
    std::optional<std::string> load_error_;
    std::optional<DriverLibrary> library_;
    WorkerThread receiver_;
    VendorChannelSettings settings_;
    bool active_ = false;
};

}  // namespace narvo
