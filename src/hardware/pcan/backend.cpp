/*
 * Drives one PEAK USB channel through PCAN-Basic, in classic or CAN FD mode as the settings say.
 * The constructor only loads the library and keeps any error for open to report. open initialises
 * the channel, asks for status and error frames and starts the receive thread, which from then on
 * is responsible for releasing the channel. transmit writes from the caller's thread to the same
 * handle, which is computed again from the channel number. Driver entry points are looked up by
 * name when needed, and a missing one becomes an error text.
 */
#include "hardware/pcan/backend.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "can/fd_length.hpp"
#include "hardware/pcan/bitrate.hpp"
#include "hardware/pcan/receiver.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

// The handle formula holds for these numbers only: 8 gives 0x58, 9 gives 0x509 and 16 gives 0x510,
// while 17 would give 0x511, outside the USB range.
bool valid_usb_channel(std::uint32_t channel) { return channel >= 1 && channel <= 16; }

std::expected<void, std::string> set_flag(pcan::SetValueFn* set_value, pcan::Handle handle, std::uint8_t parameter,
                                          std::string_view what) {
    std::uint32_t on = 1;
    // The last argument is the size of the 32-bit value in bytes.
    if (const pcan::Status status = set_value(handle, parameter, &on, 4); status != 0) {
        return std::unexpected(fmt::format("Failed to enable Peak {} frame reception: 0x{:X}", what, status));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> enable_pcan_status_and_error_frames(const DriverLibrary& library, pcan::Handle handle) {
    auto set_value = resolve_driver_entry<pcan::SetValueFn>(library, "CAN_SetValue");
    if (!set_value) return std::unexpected(set_value.error());
    // A failure here returns before error frames are requested. The channel stays initialised, so
    // releasing it is up to the caller.
    if (auto status = set_flag(*set_value, handle, pcan::kParameterAllowStatusFrames, "status"); !status) {
        return status;
    }
    return set_flag(*set_value, handle, pcan::kParameterAllowErrorFrames, "error");
}

PcanBackend::PcanBackend(const HardwareChannelConfig& input)
    : settings_(vendor_channel_settings(input)) {
    const std::array<std::string_view, 1> names = {pcan::kLibraryName};
    const auto candidates = driver_library_candidates(driver_search_path(), names);
    auto library = load_first_driver_library(candidates);
    if (library) {
        library_ = std::move(*library);
    } else if (library.error().attempts.empty()) {
        // An empty attempt list means no candidate path existed, so there is no loader message to
        // join.
        load_error_ = "No PCAN-Basic location is configured.";
    } else {
        load_error_ = library.error().joined(", ");
    }
}

PcanBackend::~PcanBackend() { close(); }

std::expected<void, std::string> PcanBackend::open(FrameSender frames) {
    // Ends an earlier session first. It also clears active_, so any failure below leaves the
    // backend inactive.
    close();
    if (!library_) {
        return std::unexpected(fmt::format(
            "Peak runtime or driver was not found. Install the Peak Linux driver package, then reconnect the device "
            "and restart Narvo: {} Details: {}",
            pcan::kDriverDownloadPage, load_error_.value_or("Unknown error")));
    }
    if (!valid_usb_channel(settings_.channel)) return std::unexpected(std::string("Peak USB channel must be 1..16"));
    // Checked in FD mode too, although the code is used only by the classic branch. An FD channel
    // therefore also needs a nominal rate of 125k, 250k, 500k or 1M, even with custom timing.
    auto code = pcan_bitrate_code(settings_.bitrate);
    if (!code) return std::unexpected(code.error());

    const DriverLibrary& lib = *library_;
    const pcan::Handle handle = pcan::usb_channel_handle(settings_.channel);
    auto uninitialize_entry = [&]() { return resolve_driver_entry<pcan::UninitializeFn>(lib, "CAN_Uninitialize"); };
    pcan::UninitializeFn* uninitialize = nullptr;
    std::function<void()> run;
    // The same flag goes to the receive loop and to the WorkerThread, which is how a stop request
    // reaches the loop.
    auto stop = WorkerThread::new_stop_flag();

    if (settings_.fd) {
        auto initialize = resolve_driver_entry<pcan::InitializeFdFn>(lib, "CAN_InitializeFD");
        if (!initialize) return std::unexpected(initialize.error());
        auto read = resolve_driver_entry<pcan::ReadFdFn>(lib, "CAN_ReadFD");
        if (!read) return std::unexpected(read.error());
        // Resolved before the channel is initialised, so an initialised channel can always be
        // released again.
        auto release = uninitialize_entry();
        if (!release) return std::unexpected(release.error());
        uninitialize = *release;
        std::string text = pcan_fd_bitrate_string(settings_.bitrate, settings_.data_bitrate, settings_.nominal_timing,
                                                  settings_.data_timing);
        // The driver takes a C string and would stop reading at an embedded NUL.
        if (text.find('\0') != std::string::npos) return std::unexpected(std::string("Peak FD bitrate string contains NUL"));
        if (const pcan::Status status = (*initialize)(handle, text.data()); status != 0) {
            return std::unexpected(fmt::format(
                "Failed to initialize Peak FD channel: 0x{:X}. Verify the Peak device driver installation: {}", status,
                pcan::kDriverDownloadPage));
        }
        // Captures its own copy of the library, so the thread does not depend on library_. The
        // sender is moved out when it runs, so run is good for one call only.
        run = [sender = std::move(frames), lib, stop, read = *read, uninitialize, handle]() mutable {
            run_pcan_fd_receiver(std::move(sender), std::move(lib), std::move(stop), read, uninitialize, handle);
        };
    } else {
        auto initialize = resolve_driver_entry<pcan::InitializeFn>(lib, "CAN_Initialize");
        if (!initialize) return std::unexpected(initialize.error());
        auto read = resolve_driver_entry<pcan::ReadFn>(lib, "CAN_Read");
        if (!read) return std::unexpected(read.error());
        auto release = uninitialize_entry();
        if (!release) return std::unexpected(release.error());
        uninitialize = *release;
        // The zeros are hardware type, I/O port and interrupt, which PCAN-Basic needs only for
        // hardware that is not Plug and Play; USB channels ignore them.
        if (const pcan::Status status = (*initialize)(handle, *code, 0, 0, 0); status != 0) {
            return std::unexpected(fmt::format(
                "Failed to initialize Peak channel: 0x{:X}. Verify the Peak device driver installation: {}", status,
                pcan::kDriverDownloadPage));
        }
        run = [sender = std::move(frames), lib, stop, read = *read, uninitialize, handle]() mutable {
            run_pcan_receiver(std::move(sender), std::move(lib), std::move(stop), read, uninitialize, handle);
        };
    }

    // From here on the channel is initialised; every failure releases it again.
    if (auto enabled = enable_pcan_status_and_error_frames(lib, handle); !enabled) {
        uninitialize(handle);
        return enabled;
    }
    // Responsibility for the channel passes to the thread once it starts. If it cannot start,
    // nothing else would release the channel, hence the call below.
    auto thread = WorkerThread::start("the Peak receive thread", stop, std::move(run));
    if (!thread) {
        uninitialize(handle);
        return std::unexpected(thread.error());
    }
    receiver_ = std::move(*thread);
    active_ = true;
    return {};
}

std::expected<void, std::string> PcanBackend::transmit(const CanFrame& frame) {
    const std::span<const std::uint8_t> payload = frame.data();
    // Checked before anything is copied, because the classic record holds only 8 data bytes.
    if (!settings_.fd && payload.size() > 8) {
        return std::unexpected(std::string("Peak Classic CAN transmit supports payloads up to 8 bytes."));
    }
    if (!library_) return std::unexpected(std::string("Peak driver is not loaded."));
    if (!valid_usb_channel(settings_.channel)) return std::unexpected(std::string("Peak USB channel must be 1..16"));
    const pcan::Handle handle = pcan::usb_channel_handle(settings_.channel);
    const std::uint8_t extended = frame.is_extended ? pcan::kTypeExtended : 0;
    if (settings_.fd) {
        auto write = resolve_driver_entry<pcan::WriteFdFn>(*library_, "CAN_WriteFD");
        if (!write) return std::unexpected(write.error());
        pcan::MessageFd message{};
        message.id = frame.id & 0x1FFFFFFF;
        // Each frame goes as its own flags say: FD format and bit-rate switch, or a remote request.
        std::uint8_t type = extended;
        // The FD record takes a length code, not a byte count: up to 8 they are equal, but 12
        // bytes is code 9 and 64 bytes is code 15.
        message.dlc = can_fd_code_for_length(payload.size());
        // More than 8 bytes forces FD format even if the frame is not marked so. FD wins over a
        // remote request, since CAN FD has no remote frames.
        if (frame.is_fd || payload.size() > 8) {
            type = static_cast<std::uint8_t>(type | pcan::kTypeFd | (frame.is_brs ? pcan::kTypeBitRateSwitch : 0));
        } else if (frame.is_remote) {
            type = static_cast<std::uint8_t>(type | pcan::kTypeRemote);
            // A remote request asks for a length without carrying data, so the code comes from the
            // frame: a request for 4 bytes with an empty payload must send 4, not 0.
            message.dlc = std::min<std::uint8_t>(frame.dlc, 8);
        }
        message.type = type;
        std::copy(payload.begin(), payload.end(), message.data);
        if (const pcan::Status status = (*write)(handle, &message); status != 0) {
            return std::unexpected(fmt::format("Failed to transmit Peak FD frame: 0x{:X}", status));
        }
        return {};
    }
    auto write = resolve_driver_entry<pcan::WriteFn>(*library_, "CAN_Write");
    if (!write) return std::unexpected(write.error());
    pcan::Message message{};
    message.id = frame.id & 0x1FFFFFFF;
    message.type = frame.is_remote ? static_cast<std::uint8_t>(extended | pcan::kTypeRemote) : extended;
    // The cast cannot lose anything, as the check at the top limits classic payloads to 8 bytes.
    message.length = frame.is_remote ? std::min<std::uint8_t>(frame.dlc, 8) : static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), message.data);
    if (const pcan::Status status = (*write)(handle, &message); status != 0) {
        return std::unexpected(fmt::format("Failed to transmit Peak frame: 0x{:X}", status));
    }
    return {};
}

// Makes no driver call itself, because the receive thread releases the channel when it ends. open
// and the destructor call this too, so it also runs when no thread was started.
void PcanBackend::close() {
    receiver_.stop();
    active_ = false;
}

}  // namespace narvo
