/*
 * Runs one Kvaser channel through CANlib: open configures it and starts a thread that delivers
 * received frames, transmit writes frames on the same handle, and close undoes open. The
 * constructor loads the library but keeps a failure for open to report. A negative handle_ means
 * no channel is held, and both transmit and close go by it. Inside open the order matters: checks
 * that need no handle come first, then the channel is opened, set up, put on the bus and given its
 * receiver.
 */
#include "hardware/kvaser/backend.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "hardware/kvaser/canlib_api.hpp"
#include "hardware/kvaser/bitrate.hpp"
#include "hardware/kvaser/driver.hpp"
#include "hardware/kvaser/receiver.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

// The error text in open spells out this limit, so change both together.
constexpr std::uint32_t kMaxChannel = 64;

// Segments passed with a rate: the configured ones when custom timing is on, else 0.
struct Segments {
    unsigned int tseg1 = 0, tseg2 = 0, sjw = 0;
};

// All zeros when custom timing is off; open then relies on the rate constant alone to describe the
// bit timing.
Segments segments_of(const CanBitTimingConfig& timing) {
    if (!timing.enabled) return {};
    return {timing.tseg1, timing.tseg2, timing.sjw};
}

}  // namespace

// Cannot report failure, so a load error is stored. The load is not tried again by open: after a
// failure a new back end is needed.
KvaserBackend::KvaserBackend(const HardwareChannelConfig& input)
    : settings_(vendor_channel_settings(input)) {
    auto library = load_canlib();
    if (library) {
        library_ = std::move(*library);
    } else {
        load_error_ = std::move(library.error());
    }
}

KvaserBackend::~KvaserBackend() { close(); }

// Gives up a channel that open has already acquired. Needs library_ to be set and handle_ to be
// valid. Resetting handle_ keeps the next close from closing the same handle twice.
std::unexpected<std::string> KvaserBackend::fail_open(std::string message) {
    if (auto close_channel = resolve_driver_symbol<canlib::CloseFn>(*library_, "canClose")) (*close_channel)(handle_);
    handle_ = -1;
    return std::unexpected(std::move(message));
}

std::expected<void, std::string> KvaserBackend::open(FrameSender frames) {
    // Opening again first releases the channel and receiver of an earlier open.
    close();
    if (!library_) {
        return std::unexpected(fmt::format("Kvaser CANlib not found. Details: {}", load_error_.value_or("Unknown error")));
    }
    // Channels count from 1 here. Refusing 0 also keeps the subtraction before canOpenChannel from
    // wrapping.
    if (settings_.channel < 1 || settings_.channel > kMaxChannel) {
        return std::unexpected(std::string("Kvaser channel must be 1..64"));
    }
    auto usable = check_kvaser_driver();
    if (!usable) return std::unexpected(usable.error());
    if (settings_.channel > *usable) {
        return std::unexpected(fmt::format(
            "Kvaser channel {} is unavailable ({} channel(s) detected). Check the CANlib driver and connected device.",
            settings_.channel, *usable));
    }

    // The rates are converted before a channel is held, so an unsupported rate returns with
    // nothing to undo. In FD mode the conversion also depends on whether custom timing is enabled.
    long nominal = 0;
    long data = 0;
    if (settings_.fd) {
        auto nominal_value = kvaser_bitrate_constant(settings_.bitrate, settings_.nominal_timing.enabled);
        if (!nominal_value) return std::unexpected(nominal_value.error());
        auto data_value = kvaser_bitrate_constant(settings_.data_bitrate, settings_.data_timing.enabled);
        if (!data_value) return std::unexpected(data_value.error());
        nominal = *nominal_value;
        data = *data_value;
    } else {
        auto nominal_value = kvaser_classic_bitrate(settings_.bitrate);
        if (!nominal_value) return std::unexpected(nominal_value.error());
        nominal = *nominal_value;
    }

    const DriverLibrary& lib = *library_;
    // Required entry points are resolved before the channel is opened, so a library lacking one
    // fails without holding a handle. canClose is checked here for the same reason, although
    // fail_open and close look it up again.
    auto initialize = resolve_driver_entry<canlib::InitializeLibraryFn>(lib, "canInitializeLibrary");
    if (!initialize) return std::unexpected(initialize.error());
    auto open_channel = resolve_driver_entry<canlib::OpenChannelFn>(lib, "canOpenChannel");
    if (!open_channel) return std::unexpected(open_channel.error());
    auto set_bus_params = resolve_driver_entry<canlib::SetBusParamsFn>(lib, "canSetBusParams");
    if (!set_bus_params) return std::unexpected(set_bus_params.error());
    // Kept as a result instead of failing at once: only FD needs it, so a library without it still
    // serves classic channels.
    auto set_bus_params_fd = resolve_driver_symbol<canlib::SetBusParamsFdFn>(lib, "canSetBusParamsFd");
    auto bus_on = resolve_driver_entry<canlib::BusOnFn>(lib, "canBusOn");
    if (!bus_on) return std::unexpected(bus_on.error());
    auto output_control = resolve_driver_entry<canlib::SetBusOutputControlFn>(lib, "canSetBusOutputControl");
    if (!output_control) return std::unexpected(output_control.error());
    auto read_wait = resolve_driver_entry<canlib::ReadWaitFn>(lib, "canReadWait");
    if (!read_wait) return std::unexpected(read_wait.error());
    auto io_ctl = resolve_driver_entry<canlib::IoCtlFn>(lib, "canIoCtl");
    if (!io_ctl) return std::unexpected(io_ctl.error());
    auto close_channel = resolve_driver_entry<canlib::CloseFn>(lib, "canClose");
    if (!close_channel) return std::unexpected(close_channel.error());

    (*initialize)();
    refresh_kvaser_hardware(lib);

    // CANlib counts channels from 0, so configured channel 3 opens channel 2. A negative result is
    // an error code, not a handle.
    const int handle = (*open_channel)(static_cast<int>(settings_.channel - 1), settings_.fd ? canlib::kOpenCanFd : 0);
    if (handle < 0) return std::unexpected(fmt::format("Failed to open Kvaser channel: {}", handle));
    // From here on the channel is owned by this object, and the setup failures reported through
    // fail_open release it.
    handle_ = handle;

    // Sets the timestamp unit to one microsecond before any frame is read. The 4 passed along is
    // the size of this variable in bytes.
    std::uint32_t microseconds_per_tick = 1;
    if (const auto status = (*io_ctl)(handle_, canlib::kIoCtlSetTimerScale, &microseconds_per_tick, 4); status != 0) {
        return fail_open(fmt::format("Failed to set Kvaser timestamp resolution to {} us: {}", 1, status));
    }
    const Segments nominal_segments = segments_of(settings_.nominal_timing);
    // Needed in FD mode too, where it sets the arbitration rate; the data rate follows in a
    // separate call.
    if (const auto status = (*set_bus_params)(handle_, nominal, nominal_segments.tseg1, nominal_segments.tseg2,
                                              nominal_segments.sjw, 0, 0);
        status != 0) {
        return fail_open(fmt::format("Failed to set Kvaser bitrate: {}", status));
    }
    if (settings_.fd) {
        // The channel stays open here; the next close releases it.
        if (!set_bus_params_fd) return std::unexpected(std::string("Kvaser CANlib does not expose canSetBusParamsFd."));
        const Segments data_segments = segments_of(settings_.data_timing);
        if (const auto status =
                (*set_bus_params_fd)(handle_, data, data_segments.tseg1, data_segments.tseg2, data_segments.sjw);
            status != 0) {
            return fail_open(fmt::format("Failed to set Kvaser FD bitrate: {}", status));
        }
    }
    // Set before the bus is started, so the channel goes on the bus in its intended output mode.
    if (const auto status = (*output_control)(handle_, canlib::kDriverNormal); status != 0) {
        return fail_open(fmt::format("Failed to set Kvaser bus output mode: {}", status));
    }
    if (const auto status = (*bus_on)(handle_); status != 0) {
        return fail_open(fmt::format("Failed to start Kvaser bus: {}", status));
    }

    auto stop = WorkerThread::new_stop_flag();
    // The thread gets copies of all it needs and does not refer to this object. Its copy of the
    // library keeps the module loaded, so the read function stays valid while the thread runs.
    auto thread = WorkerThread::start("the Kvaser receive thread", stop,
                               [library = lib, stop, read = *read_wait, handle = handle_, channel = settings_.channel,
                                sender = std::move(frames)]() mutable {
                                   run_kvaser_receiver(std::move(library), std::move(stop), read, handle, channel,
                                                       std::move(sender));
                               });
    if (!thread) {
        // The bus is already running at this point, so it is stopped before fail_open closes the
        // handle.
        if (auto bus_off = resolve_driver_symbol<canlib::BusOffFn>(lib, "canBusOff")) (*bus_off)(handle_);
        return fail_open(thread.error());
    }
    receiver_ = std::move(*thread);
    active_ = true;
    return {};
}

std::expected<void, std::string> KvaserBackend::transmit(const CanFrame& frame) {
    if (handle_ < 0) return std::unexpected(std::string("Kvaser backend is not active."));
    const std::span<const std::uint8_t> payload = frame.data();
    // Checked ahead of the driver call, since a channel opened without FD cannot carry more than 8
    // bytes.
    if (!settings_.fd && payload.size() > 8) {
        return std::unexpected(std::string("Kvaser Classic transmit supports payloads up to 8 bytes."));
    }
    if (!library_) return std::unexpected(std::string("Kvaser CANlib is not loaded."));
    auto write = resolve_driver_entry<canlib::WriteFn>(*library_, "canWrite");
    if (!write) return std::unexpected(write.error());
    // Each frame goes as its own flags say: FD format and bit-rate switch, or a remote request.
    unsigned int flags = frame.is_extended ? canlib::kMessageExtended : 0;
    auto length = static_cast<unsigned int>(payload.size());
    // On an FD channel a payload over 8 bytes goes out as FD even if the frame is not marked so.
    // This branch comes first, so a remote flag has no effect on such a frame. On a classic
    // channel the FD and bit-rate switch flags are ignored.
    if (settings_.fd && (frame.is_fd || payload.size() > 8)) {
        flags |= canlib::kMessageFd;
        if (frame.is_brs) flags |= canlib::kMessageBitRateSwitch;
    } else if (frame.is_remote) {
        flags |= canlib::kMessageRemote;
        // A remote frame carries no data, so its length is the number of bytes requested, taken
        // from the DLC and capped: a DLC of 12 is sent as 8.
        length = std::min<unsigned int>(frame.dlc, 8);
    }
    std::array<std::uint8_t, 64> data{};
    std::copy(payload.begin(), payload.end(), data.begin());
    // The mask keeps the 29 bits of an extended identifier.
    const auto status = (*write)(handle_, static_cast<long>(frame.id & 0x1FFFFFFF), data.data(), length, flags);
    if (status != 0) return std::unexpected(fmt::format("Failed to transmit Kvaser frame: {}", status));
    return {};
}

// May be called at any time and repeatedly: without a handle the driver calls are skipped. Results
// of the driver calls are ignored, so the handle is given up in any case.
void KvaserBackend::close() {
    // The receiver is stopped first because it reads from the handle that is closed below.
    receiver_.stop();
    if (library_ && handle_ >= 0) {
        if (auto bus_off = resolve_driver_symbol<canlib::BusOffFn>(*library_, "canBusOff")) (*bus_off)(handle_);
        if (auto close_channel = resolve_driver_symbol<canlib::CloseFn>(*library_, "canClose")) (*close_channel)(handle_);
        handle_ = -1;
    }
    active_ = false;
}

}  // namespace narvo
