/*
 * Holds the state of one Kvaser CAN channel behind the common backend interface: the loaded driver
 * library, the receive worker, the channel settings and the CANlib handle. Copying is deleted, so
 * one object stands for one open handle.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hardware/backend.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/config.hpp"
#include "hardware/vendor_channel.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// A Kvaser interface channel driven through the shared CANlib library.
class KvaserBackend final : public CanBackend {
public:
    explicit KvaserBackend(const HardwareChannelConfig& input);
    ~KvaserBackend() override;
    KvaserBackend(const KvaserBackend&) = delete;
    KvaserBackend& operator=(const KvaserBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "Kvaser"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    [[nodiscard]] bool is_active() const override { return active_; }

private:
    // Releases the channel handle after a failed configuration step and returns `message`.
    std::unexpected<std::string> fail_open(std::string message);

    std::optional<std::string> load_error_;
    std::optional<DriverLibrary> library_;
    // Declared after library_, so it is destroyed first, while the library object still exists.
    WorkerThread receiver_;
    VendorChannelSettings settings_;
    // CANlib hands out non-negative handles and uses negative numbers for errors, so -1 cannot be
    // an open channel.
    int handle_ = -1;
    bool active_ = false;
};

}  // namespace narvo
