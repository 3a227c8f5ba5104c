/*
 * Drives one Vector CAN channel through driver functions looked up by name at run time. The
 * constructor loads the library and keeps any failure as text, which open() reports later. open()
 * then opens a port, sets bit timing if the driver grants that right, activates the channel and
 * starts a worker thread that passes received frames to the sender. transmit() writes on the same
 * port from the caller's side, and close() ends the worker before releasing the port. The port
 * handle, access mask and active flag are the state these steps share.
 */
#include "hardware/vector/backend.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/terminal_out.hpp"
#include "can/fd_length.hpp"
#include "can/transmit_format.hpp"
#include "hardware/vector/receiver.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

// Turns a failed lookup into a null pointer, for entry points that open() can do without or
// replace. Required ones go through resolve_driver_entry, whose error text open() returns to the
// caller.
template <typename Fn>
Fn* optional_entry(const DriverLibrary& library, std::string_view name) {
    auto entry = resolve_driver_symbol<Fn>(library, name);
    return entry ? *entry : nullptr;
}

// The driver has no separate field for the identifier format, so bit 31 carries it. The mask keeps
// 29 bits, so a larger id cannot set that bit by accident: extended id 0x123 becomes 0x80000123,
// standard 0x123 stays 0x123.
std::uint32_t message_id(const CanFrame& frame) {
    return (frame.is_extended ? xl::kExtendedId : 0) | (frame.id & 0x1FFFFFFF);
}

}  // namespace

std::vector<std::string> vector_dll_search_paths() {
    const std::array<std::string_view, 1> names = {xl::kLibraryName};
    return driver_library_candidates(driver_search_path(), names);
}

std::expected<DriverLibrary, DriverLoadFailure> load_vector_library() {
    return load_first_driver_library(vector_dll_search_paths());
}

// A missing library does not make construction fail. The reason is stored in load_error_, so the
// object exists and open() can explain the problem.
VectorBackend::VectorBackend(const HardwareChannelConfig& input)
    : settings_(vendor_channel_settings(input)) {
    auto library = load_vector_library();
    if (library) {
        library_ = std::move(*library);
    } else if (library.error().attempts.empty()) {
        // An empty attempt list means that no path was tried, so joining the attempts would give
        // an empty message.
        load_error_ = std::string(kNoVectorLibraryLocation);
    } else {
        load_error_ = library.error().joined(", ");
    }
}

VectorBackend::~VectorBackend() { close(); }

// Uses the first function that the library exports, in this order. The choice depends on presence
// and not on success: if xlCanSetChannelBitrate exists but fails, the others are not tried. A
// failure only prints a warning, so open() goes on to activate the channel with whatever rate the
// device has.
void VectorBackend::configure_classic_bitrate(xl::SetBitrateFn* channel_bitrate, xl::SetBitrateFn* bitrate,
                                              xl::SetChannelConfigurationFn* channel_configuration) const {
    if (channel_bitrate != nullptr) {
        if (channel_bitrate(port_, access_mask_, settings_.bitrate) != 0) {
            print_out("Warning: Failed to set bitrate via xlCanSetChannelBitrate\n");
        }
    } else if (bitrate != nullptr) {
        if (bitrate(port_, access_mask_, settings_.bitrate) != 0) print_out("Warning: Failed to set bitrate via xlCanSetBitrate\n");
    } else if (channel_configuration != nullptr) {
        if (channel_configuration(access_mask_, settings_.bitrate, 1) != 0) {
            print_out("Warning: Failed to set bitrate via xlCanSetChannelConfiguration\n");
        }
    } else {
        print_out("Warning: No bitrate setting function found in libvxlapi64.so. Using device defaults.\n");
    }
}

std::expected<void, std::string> VectorBackend::open(FrameSender frames) {
    // Clears the warning of an earlier open and then closes, so reopening starts without an old
    // worker or the old active flag.
    startup_warning_.reset();
    close();
    if (!library_) {
        return std::unexpected(fmt::format("Vector libvxlapi64.so not found. Details: {}", load_error_.value_or("Unknown error")));
    }
    const DriverLibrary& lib = *library_;
    // Required entry points are resolved before the driver is opened, so a library that lacks one
    // is refused before any driver call is made.
    auto open_driver = resolve_driver_entry<xl::OpenDriverFn>(lib, "xlOpenDriver");
    if (!open_driver) return std::unexpected(open_driver.error());
    auto open_port = resolve_driver_entry<xl::OpenPortFn>(lib, "xlOpenPort");
    if (!open_port) return std::unexpected(open_port.error());
    auto activate = resolve_driver_entry<xl::ActivateChannelFn>(lib, "xlActivateChannel");
    if (!activate) return std::unexpected(activate.error());
    auto* channel_bitrate = optional_entry<xl::SetBitrateFn>(lib, "xlCanSetChannelBitrate");
    auto* bitrate = optional_entry<xl::SetBitrateFn>(lib, "xlCanSetBitrate");
    // The older name is a fallback only, with the same signature, so both can share one pointer.
    if (bitrate == nullptr) bitrate = optional_entry<xl::SetBitrateFn>(lib, "xlCanSetBaudrate");
    auto* channel_configuration = optional_entry<xl::SetChannelConfigurationFn>(lib, "xlCanSetChannelConfiguration");
    auto* receive_mode = optional_entry<xl::SetReceiveModeFn>(lib, "xlCanSetReceiveMode");
    auto* fd_configuration = optional_entry<xl::FdSetConfigurationFn>(lib, "xlCanFdSetConfiguration");
    auto receive = resolve_driver_entry<xl::ReceiveFn>(lib, "xlReceive");
    if (!receive) return std::unexpected(receive.error());
    auto* can_receive = optional_entry<xl::CanReceiveFn>(lib, "xlCanReceive");

    if ((*open_driver)() != 0) return std::unexpected(std::string("Failed to open Vector driver"));

    // Channels count from 1 and mask bits from 0: channel 1 gives mask 1, channel 3 gives 1 << 2 =
    // 4. The modulo is applied before the shift and keeps the count below 64, since shifting a
    // 64-bit value by 64 or more is undefined.
    access_mask_ = xl::Access{1} << (((settings_.channel & 0xFF) - 1) & 0xFF) % 64;
    // In and out value: it goes in as the channels for which configuration rights are wanted and
    // comes back as those granted.
    xl::Access permission = access_mask_;
    char user_name[] = "Narvo";
    xl::PortHandle port = xl::kInvalidPort;
    if ((*open_port)(&port, user_name, access_mask_, &permission, xl::kReceiveQueueSize,
                     settings_.fd ? xl::kInterfaceVersionFd : xl::kInterfaceVersionClassic, xl::kBusTypeCan) != 0) {
        return std::unexpected(std::string("Failed to open Vector port"));
    }
    // From here on a failure leaves the port recorded for the next close.
    port_ = port;
    // The status is ignored, so a driver that refuses this call does not stop the open.
    if (receive_mode != nullptr) receive_mode(port_, 0, 0);

    // Only the holder of this permission may set bit timing. Without it the channel is still
    // activated and used, at the rate that the other application has set.
    if ((permission & access_mask_) == access_mask_) {
        if (settings_.fd) {
            if (fd_configuration == nullptr) {
                return std::unexpected(std::string("Vector XL API does not expose xlCanFdSetConfiguration."));
            }
            // Each phase falls back to fixed segments on its own when its timing is not enabled.
            // With the one-quantum sync segment, the nominal default is 1 + 13 + 2 = 16 quanta,
            // sampled at 14/16 = 87.5%, and the data default is 1 + 5 + 2 = 8 quanta, sampled at
            // 6/8 = 75%.
            xl::FdConfiguration configuration{};
            configuration.arbitration_bitrate = settings_.bitrate;
            configuration.arbitration_sjw = settings_.nominal_timing.enabled ? settings_.nominal_timing.sjw : 1;
            configuration.arbitration_tseg1 = settings_.nominal_timing.enabled ? settings_.nominal_timing.tseg1 : 13;
            configuration.arbitration_tseg2 = settings_.nominal_timing.enabled ? settings_.nominal_timing.tseg2 : 2;
            configuration.data_bitrate = settings_.data_bitrate;
            configuration.data_sjw = settings_.data_timing.enabled ? settings_.data_timing.sjw : 1;
            configuration.data_tseg1 = settings_.data_timing.enabled ? settings_.data_timing.tseg1 : 5;
            configuration.data_tseg2 = settings_.data_timing.enabled ? settings_.data_timing.tseg2 : 2;
            if (fd_configuration(port_, access_mask_, &configuration) != 0) {
                return std::unexpected(std::string("Failed to configure Vector CAN-FD bit timing."));
            }
        } else {
            configure_classic_bitrate(channel_bitrate, bitrate, channel_configuration);
        }
    } else {
        startup_warning_ = fmt::format(
            "Warning: Init access (permission) not granted for Vector channel {}. Another application (e.g. CANoe) "
            "might be using it. Skipping bitrate configuration to share the existing hardware configuration.",
            settings_.channel);
        print_out("{}\n", *startup_warning_);
    }

    // Activation follows the bit timing setup, so the channel does not join the bus before its
    // rate has been set.
    if ((*activate)(port_, access_mask_, xl::kBusTypeCan, xl::kActivateResetClock) != 0) {
        return std::unexpected(std::string("Failed to activate Vector channel"));
    }

    // The flag is shared between the worker object and the loop. The closure also takes its own
    // copy of the library handle and plain copies of the port, channel and mode, so the loop reads
    // no members of this object.
    auto stop = WorkerThread::new_stop_flag();
    auto thread = WorkerThread::start("the Vector receive thread", stop,
                               [sender = std::move(frames), lib, stop, receive = *receive, can_receive, port = port_,
                                channel = settings_.channel, fd = settings_.fd]() mutable {
                                   run_vector_receiver(std::move(sender), std::move(lib), std::move(stop), receive,
                                                       can_receive, port, channel, fd);
                               });
    if (!thread) return std::unexpected(thread.error());
    receiver_ = std::move(*thread);
    // Set last, so transmit() refuses to send until every earlier step has succeeded.
    active_ = true;
    return {};
}

std::expected<void, std::string> VectorBackend::transmit(const CanFrame& frame) {
    if (!active_ || port_ == xl::kInvalidPort) return std::unexpected(std::string("Vector backend is not active."));
    const std::span<const std::uint8_t> payload = frame.data();
    const TransmitFormat format = transmit_format_of(frame);
    if (settings_.fd) {
        if (!library_) return std::unexpected(std::string("Vector XL API is not loaded."));
        auto transmit_ex = resolve_driver_entry<xl::CanTransmitExFn>(*library_, "xlCanTransmitEx");
        if (!transmit_ex) return std::unexpected(transmit_ex.error());
        xl::TxEvent event{};
        event.tag = xl::kTagFdTransmitRequest;
        event.transaction_id = 0xFFFF;
        event.message.can_id = message_id(frame);
        // The FD record takes a length code and not a byte count: 12 bytes are sent as code 9. Up
        // to 8 bytes the two are equal.
        event.message.dlc = can_fd_code_for_length(payload.size());
        // A port opened for FD can also send classic frames. Those keep flags at zero, or get the
        // remote flag along with the length they request, which replaces the code computed from
        // the payload.
        if (format.fd) {
            event.message.message_flags = xl::kFdFlagEdl | (format.bit_rate_switch ? xl::kFdFlagBrs : std::uint32_t{0});
        } else if (format.remote) {
            event.message.message_flags = xl::kFdTransmitFlagRemote;
            event.message.dlc = format.remote_length;
        }
        std::copy(payload.begin(), payload.end(), event.message.data);
        std::uint32_t sent = 0;
        const xl::Status status = (*transmit_ex)(port_, access_mask_, 1, &sent, &event);
        // Both results are checked, because a zero status alone does not show that the one event
        // was taken.
        if (status != 0 || sent != 1) {
            return std::unexpected(
                fmt::format("Failed to transmit Vector CAN-FD frame: status {}, sent {}", status, sent));
        }
        return {};
    }
    // Must come before the copy below, as the classic record has room for only 8 data bytes.
    if (payload.size() > 8) {
        return std::unexpected(std::string("Vector Classic transmit supports payloads up to 8 bytes."));
    }
    if (!library_) return std::unexpected(std::string("Vector XL API is not loaded."));
    auto transmit_classic = resolve_driver_entry<xl::CanTransmitFn>(*library_, "xlCanTransmit");
    if (!transmit_classic) return std::unexpected(transmit_classic.error());
    xl::Event event{};
    event.tag = xl::kTagTransmitMessage;
    // The record holds a zero-based index, so channel 3 is written as 2.
    event.channel_index = static_cast<std::uint8_t>(settings_.channel == 0 ? 0 : settings_.channel - 1);
    event.port_handle = static_cast<std::uint16_t>(port_);
    event.data.message.id = message_id(frame);
    event.data.message.flags = format.remote ? xl::kMessageRemoteFrame : std::uint16_t{0};
    event.data.message.dlc = format.remote ? format.remote_length : static_cast<std::uint16_t>(payload.size());
    std::copy(payload.begin(), payload.end(), event.data.message.data);
    // Goes in as the number of events offered and is read back as the number accepted, so anything
    // but 1 is reported as a failure.
    std::uint32_t count = 1;
    const xl::Status status = (*transmit_classic)(port_, access_mask_, &count, &event);
    if (status != 0 || count != 1) {
        return std::unexpected(fmt::format("Failed to transmit Vector frame: status {}, sent {}", status, count));
    }
    return {};
}

// Can be called repeatedly: once the port has been closed, the handle is kInvalidPort and the
// driver call is skipped. The destructor and open() both rely on this.
void VectorBackend::close() {
    // The receive loop never blocks in a read: it ends on its stop flag after
    // reading what the port queued before the stop, and only then is the port closed.
    receiver_.stop();
    if (library_ && port_ != xl::kInvalidPort) {
        if (auto close_port = resolve_driver_symbol<xl::ClosePortFn>(*library_, "xlClosePort")) {
            (*close_port)(port_);
            port_ = xl::kInvalidPort;
        }
    }
    active_ = false;
}

}  // namespace narvo
