#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hardware/backend.hpp"
#include "hardware/driver_library.hpp"
#include "hardware/config.hpp"
#include "hardware/vendor_channel.hpp"
#include "hardware/vector/xl_api.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// The paths tried for the XL library, in order (see driver_library_candidates).
std::vector<std::string> vector_dll_search_paths();

// Loads the XL library from the first candidate that loads, or gives every
// candidate's failure ("{path}: {detailed loader error}") in order.
std::expected<DriverLibrary, DriverLoadFailure> load_vector_library();

// Why the XL library was not loaded when there was no candidate to try.
inline constexpr std::string_view kNoVectorLibraryLocation = "No Vector XL library location is configured.";

// A Vector interface channel driven through the XL Driver Library. The
// library location comes from this machine's driver search path only; the
// input's `device` text is not used to find native code.
class VectorBackend final : public CanBackend {
public:
    explicit VectorBackend(const HardwareChannelConfig& input);
    ~VectorBackend() override;
    VectorBackend(const VectorBackend&) = delete;
    VectorBackend& operator=(const VectorBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "Vector Hardware"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    [[nodiscard]] bool is_active() const override { return active_; }
    [[nodiscard]] std::optional<std::string> startup_warning() const override { return startup_warning_; }

private:
    void configure_classic_bitrate(xl::SetBitrateFn* channel_bitrate, xl::SetBitrateFn* bitrate,
                                   xl::SetChannelConfigurationFn* channel_configuration) const;

    std::optional<std::string> load_error_;
    std::optional<std::string> startup_warning_;
    std::optional<DriverLibrary> library_;
    xl::Access access_mask_ = 0;
    WorkerThread receiver_;
    VendorChannelSettings settings_;
    xl::PortHandle port_ = xl::kInvalidPort;
    bool active_ = false;
};

}  // namespace narvo
