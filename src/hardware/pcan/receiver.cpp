/*
 * Polls one PCAN channel and passes what it reads to the frame sender. Each receiver function
 * builds a decoder and a small read callback, and the shared receive loop calls that callback
 * until the stop flag is set or the sender refuses a frame. The callback turns a driver read into
 * an optional frame plus a status, and the loop uses the status to choose between reading again at
 * once, sleeping and ending. The decoder keeps the time origin and the last reported status from
 * one message to the next, so messages must reach it in the order read. The channel is released
 * only after the loop has returned.
 */
#include "hardware/pcan/receiver.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "can/fd_length.hpp"
#include "hardware/reads_at_stop.hpp"

namespace narvo {

namespace {

// Several bits can be set at once, so the order of the tests decides which kind is reported: 0x18
// matches both 0x10 and 0x0C and comes out as BusOff. A value matching no mask becomes the general
// ErrorFrame.
std::uint8_t status_error_kind(std::uint32_t value) {
    if ((value & 0x10) != 0) return static_cast<std::uint8_t>(FrameErrorKind::BusOff);
    if ((value & 0x40000) != 0) return static_cast<std::uint8_t>(FrameErrorKind::ErrorPassive);
    if ((value & 0x0C) != 0) return static_cast<std::uint8_t>(FrameErrorKind::ErrorWarning);
    if ((value & 0x42) != 0) return static_cast<std::uint8_t>(FrameErrorKind::ReceiveOverflow);
    if ((value & 0x01) != 0) return static_cast<std::uint8_t>(FrameErrorKind::TransmitOverflow);
    return static_cast<std::uint8_t>(FrameErrorKind::ErrorFrame);
}

// The identifier is compared as a whole, not bit by bit, so a combination such as 3 falls to the
// general ErrorFrame.
std::uint8_t error_frame_kind(std::uint32_t id) {
    switch (id) {
        case 1: return static_cast<std::uint8_t>(FrameErrorKind::BitError);
        case 2: return static_cast<std::uint8_t>(FrameErrorKind::FormError);
        case 4: return static_cast<std::uint8_t>(FrameErrorKind::StuffError);
        case 8: return static_cast<std::uint8_t>(FrameErrorKind::OtherError);
        default: return static_cast<std::uint8_t>(FrameErrorKind::ErrorFrame);
    }
}

// Runs `read_one` until stopped, then reads what the driver queued before the
// stop; it returns the read status and fills a frame when there is one.
template <typename ReadOne>
void receive_loop(const FrameSender& sender, const std::atomic<bool>& stop, ReadOne read_one) {
    while (!stop.load()) {
        std::optional<CanFrame> frame;
        const pcan::Status status = read_one(frame);
        if (frame) {
            // A refused send ends the loop, since nobody is left to take frames. After a
            // successful one the next read follows without a pause, so a backlog drains at full
            // speed.
            if (!sender.send(std::move(*frame))) return;
            continue;
        }
        if (status == pcan::kReceiveQueueEmpty) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (status != 0) {
            // Any other failing status is retried rather than ending the loop; the longer pause
            // keeps a lasting fault from spinning the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A status message comes with its status as the read's result: its frame
    // is handed on and the reading goes on.
    for (std::size_t i = 0; i < kReadsAtStop; ++i) {
        std::optional<CanFrame> frame;
        const pcan::Status status = read_one(frame);
        if (frame) {
            if (!sender.send(std::move(*frame))) return;
        } else if (status != 0) {
            // Without a frame, any nonzero status ends the drain, an empty queue included. Status
            // zero without a frame is a suppressed status message, and queued frames may still
            // follow it.
            return;
        }
    }
}

}  // namespace

std::uint64_t PcanFrameDecoder::timestamp_us(std::uint64_t device_time_us) {
    if (!origin_) origin_ = device_time_us;
    // Zero is never returned: with an origin of 5000, device times 5000 and 4000 both give 1,
    // while 5250 gives 250.
    return std::max<std::uint64_t>(device_time_us > *origin_ ? device_time_us - *origin_ : 0, 1);
}

std::optional<CanFrame> PcanFrameDecoder::decode(std::uint32_t id, std::uint8_t type, std::span<const std::uint8_t> data,
                                                 std::size_t length, std::uint64_t device_time_us) {
    CanFrame frame;
    frame.bus = usb_channel_;
    frame.is_rx = true;
    // Taken before the message type is looked at, so even a status message that yields no frame
    // can set the time origin.
    frame.timestamp_us = timestamp_us(device_time_us);
    if ((type & pcan::kTypeStatus) != 0) {
        // The status is carried in the first four data bytes, most significant first: 00 04 00 00
        // gives 0x40000, reported as ErrorPassive. The span must hold at least four bytes here,
        // whatever `length` says.
        const std::uint32_t value = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                    (std::uint32_t{data[2]} << 8) | data[3];
        // A cleared status produces no frame but forgets the last one, so the same condition is
        // reported again if it returns.
        if (value == 0) {
            last_status_.reset();
            return std::nullopt;
        }
        if (last_status_ == value) return std::nullopt;
        last_status_ = value;
        frame.is_error = true;
        frame.error_kind = status_error_kind(value);
        return frame;
    }
    // Any message other than a status also ends the run of repeats: the same status value arriving
    // after it is reported anew.
    last_status_.reset();
    if ((type & pcan::kTypeErrorFrame) != 0) {
        frame.is_error = true;
        frame.direction_known = true;
        frame.is_rx = data[0] != 0;
        frame.is_fd = fd_;
        frame.error_kind = error_frame_kind(id);
        frame.error_position = data[1];
        // The two counter bytes change places: data[3] becomes the first payload byte and data[2]
        // the second.
        const std::uint8_t counters[2] = {data[3], data[2]};
        frame.set_data(counters);
        return frame;
    }
    // Keeps the low 29 bits, the width of an extended CAN identifier.
    frame.id = id & 0x1FFFFFFF;
    frame.is_extended = (type & pcan::kTypeExtended) != 0;
    frame.is_remote = (type & pcan::kTypeRemote) != 0;
    // Clamped to the buffer, because `first` with more bytes than the span holds is undefined
    // behaviour.
    frame.set_data(data.first(std::min(length, data.size())));
    if (fd_) {
        // More than eight bytes cannot be a classic frame, so the length alone is enough to mark
        // it as FD.
        frame.is_fd = (type & pcan::kTypeFd) != 0 || length > 8;
        frame.is_brs = (type & pcan::kTypeBitRateSwitch) != 0;
        frame.is_esi = (type & pcan::kTypeErrorStateIndicator) != 0;
    }
    return frame;
}

void run_pcan_receiver(FrameSender sender, DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop,
                       pcan::ReadFn* read, pcan::UninitializeFn* uninitialize, pcan::Handle handle) {
    PcanFrameDecoder decoder(pcan::usb_channel_of(handle), false);
    receive_loop(sender, *stop, [&](std::optional<CanFrame>& frame) {
        pcan::Message message{};
        pcan::Timestamp stamp{};
        const pcan::Status status = read(handle, &message, &stamp);
        // A status message arrives with a nonzero read result, so the message type has to be
        // checked as well as the status. An empty-queue result is excluded because no message came
        // with it.
        const bool status_message = (message.type & pcan::kTypeStatus) != 0 && status != pcan::kReceiveQueueEmpty;
        if (status_message || status == 0) {
            // The overflow count supplies the upper 32 bits of the milliseconds, so time keeps
            // rising when the 32-bit counter wraps: overflow 1, 2 ms and 500 µs give 4294967298500
            // µs.
            const std::uint64_t device_time =
                ((std::uint64_t{stamp.millisecond_overflow} << 32) + stamp.milliseconds) * 1000 + stamp.microseconds;
            frame = decoder.decode(message.id, message.type, message.data, message.length, device_time);
            // A repeated or cleared status gives no frame; reporting zero keeps the loop from
            // sleeping as after an error, or from ending the drain early.
            if (status_message && !frame) return pcan::Status{0};
        }
        return status;
    });
    // Reached on every return from the loop, and on the thread that did the reading, so no read of
    // this receiver is still using the handle.
    uninitialize(handle);
    (void)library;  // keeps the module loaded until the channel is released
}

void run_pcan_fd_receiver(FrameSender sender, DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop,
                          pcan::ReadFdFn* read, pcan::UninitializeFn* uninitialize, pcan::Handle handle) {
    PcanFrameDecoder decoder(pcan::usb_channel_of(handle), true);
    receive_loop(sender, *stop, [&](std::optional<CanFrame>& frame) {
        pcan::MessageFd message{};
        std::uint64_t stamp = 0;
        const pcan::Status status = read(handle, &message, &stamp);
        const bool status_message = (message.type & pcan::kTypeStatus) != 0 && status != pcan::kReceiveQueueEmpty;
        if (status_message || status == 0) {
            // The FD message carries a length code instead of a byte count, so it is converted
            // first; in CAN FD, code 9 means 12 bytes. The stamp is one 64-bit value and needs no
            // assembling.
            frame = decoder.decode(message.id, message.type, message.data, can_fd_length_for_code(message.dlc), stamp);
            if (status_message && !frame) return pcan::Status{0};
        }
        return status;
    });
    uninitialize(handle);
    (void)library;
}

}  // namespace narvo
