/*
 * Polls an open Vector port on a worker thread and turns driver events into CAN frames. One of two
 * loops runs, depending on whether the port was opened for FD; each reads events, passes them
 * through a shared decoder and sends the resulting frames on. The decoder remembers the time of
 * the first event, so all frames of one run share a time base. A loop ends early when the sender
 * reports that nobody receives any more.
 */
#include "hardware/vector/receiver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <thread>

#include "can/fd_length.hpp"
#include "hardware/reads_at_stop.hpp"

namespace narvo {

namespace {

// Several status bits can be set together, so the most severe is tested first: passive plus
// warning (0x02 | 0x04 = 0x06) gives ErrorPassive. With none of the three set there is nothing to
// report and the decoder yields no frame.
std::optional<std::uint8_t> chip_state_kind(std::uint8_t bus_status) {
    if ((bus_status & xl::kBusOff) != 0) return static_cast<std::uint8_t>(FrameErrorKind::BusOff);
    if ((bus_status & xl::kErrorPassive) != 0) return static_cast<std::uint8_t>(FrameErrorKind::ErrorPassive);
    if ((bus_status & xl::kErrorWarning) != 0) return static_cast<std::uint8_t>(FrameErrorKind::ErrorWarning);
    return std::nullopt;
}

void pause_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Both loops read until stopped, then read what the driver queued before the
// stop in a bounded count of reads, so a bus that never pauses cannot hold it.
void run_classic(const FrameSender& sender, const std::atomic<bool>& stop, xl::ReceiveFn* receive, xl::PortHandle port,
                 VectorEventDecoder& decoder) {
    // Allocated once and refilled by each read, so polling does not allocate a new batch buffer.
    std::vector<xl::Event> events(xl::kReceiveBatch);
    // Reads one batch and hands its frames on: the events read, none when the
    // frames' receiver is gone.
    const auto read_batch = [&]() -> std::optional<std::uint32_t> {
        // Goes in as the room in the buffer and comes back as the number of events written, so it
        // must be set again before each read.
        std::uint32_t count = xl::kReceiveBatch;
        // An empty queue and a failed read are treated alike, as zero events. The loop then pauses
        // and tries again.
        if (receive(port, &count, events.data()) != 0) return 0u;
        // Keeps the loop below inside the buffer whatever count the driver reports.
        count = std::min(count, xl::kReceiveBatch);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (auto frame = decoder.decode(events[i])) {
                if (!sender.send(std::move(*frame))) return std::nullopt;
            }
        }
        return count;
    };
    while (!stop.load()) {
        const auto count = read_batch();
        if (!count) return;
        // A full batch suggests that more is waiting, so 256 events lead straight to the next
        // read, while 255 or fewer allow a pause.
        if (*count < xl::kReceiveBatch) pause_1ms();
    }
    // The division keeps the bound in events, since each pass can read a whole batch. A partly
    // filled batch does not end this phase; only an empty one or a lost receiver does.
    for (std::size_t i = 0; i < kReadsAtStop / xl::kReceiveBatch; ++i) {
        const auto count = read_batch();
        if (!count || *count == 0) return;
    }
}

// Same scheme as the classic loop, but this driver call delivers one event at a time. It therefore
// pauses only after a read that gave nothing, and the bound at stop counts single reads.
void run_fd(const FrameSender& sender, const std::atomic<bool>& stop, xl::CanReceiveFn* can_receive,
            xl::PortHandle port, VectorEventDecoder& decoder) {
    // Reads one event and hands its frame on: whether one was read, none when
    // the frames' receiver is gone.
    const auto read_one = [&]() -> std::optional<bool> {
        xl::RxEvent event{};
        if (can_receive(port, &event) != 0) return false;
        if (auto frame = decoder.decode(event)) {
            if (!sender.send(std::move(*frame))) return std::nullopt;
        }
        return true;
    };
    while (!stop.load()) {
        const auto read = read_one();
        if (!read) return;
        if (!*read) pause_1ms();
    }
    for (std::size_t i = 0; i < kReadsAtStop; ++i) {
        const auto read = read_one();
        if (!read || !*read) return;
    }
}

}  // namespace

// The first time stamp becomes the origin. With an origin of 5,000,000 ns, an event at 7,500,000
// ns gives 2,500 us. An event earlier than the origin counts as zero elapsed time, which avoids
// unsigned wraparound, and the result is at least 1.
std::uint64_t VectorEventDecoder::timestamp_us(std::uint64_t time_ns) {
    if (!origin_ns_) origin_ns_ = time_ns;
    const std::uint64_t elapsed = time_ns > *origin_ns_ ? time_ns - *origin_ns_ : 0;
    return std::max<std::uint64_t>(elapsed / 1000, 1);
}

// Carries the transmit error counter in byte 0 and the receive error counter in byte 1. The time
// stamp is left to the callers.
CanFrame VectorEventDecoder::chip_state_frame(const xl::ChipState& state, std::uint8_t kind) const {
    CanFrame frame;
    frame.bus = channel_;
    frame.is_rx = true;
    frame.is_error = true;
    frame.error_kind = kind;
    const std::uint8_t counters[2] = {state.transmit_error_counter, state.receive_error_counter};
    frame.set_data(counters);
    return frame;
}

std::optional<CanFrame> VectorEventDecoder::decode(const xl::Event& event) {
    // Taken before the tag is looked at, so an event that yields no frame can still set the time
    // origin.
    const std::uint64_t timestamp = timestamp_us(event.time_stamp_ns);
    if (event.tag == xl::kTagChipState) {
        const auto kind = chip_state_kind(event.data.chip_state.bus_status);
        if (!kind) return std::nullopt;
        CanFrame frame = chip_state_frame(event.data.chip_state, *kind);
        frame.timestamp_us = timestamp;
        return frame;
    }
    if (event.tag != xl::kTagReceiveMessage) return std::nullopt;
    const xl::CanMessage& message = event.data.message;
    const std::uint8_t flags = static_cast<std::uint8_t>(message.flags & 0xFF);
    CanFrame frame;
    frame.bus = channel_;
    frame.is_rx = true;
    frame.timestamp_us = timestamp;
    // Tested before the transmit flags, so an error event is reported even if those are set too.
    // Its id and data are not copied.
    if ((flags & xl::kMessageErrorFrame) != 0) {
        frame.is_error = true;
        return frame;
    }
    // In the low byte this holds exactly when bit 6 or bit 7 is set: 0x44 is dropped, 0x04 passes.
    if (flags >= xl::kFirstTransmitFlag) return std::nullopt;
    frame.id = message.id & ~xl::kExtendedId;
    frame.is_extended = (message.id & xl::kExtendedId) != 0;
    // A classic length code may be 9 to 15 and still means 8 bytes, so the limit also keeps the
    // span within the 8-byte array.
    frame.set_data(std::span<const std::uint8_t>(message.data, std::min<std::size_t>(message.dlc, 8)));
    return frame;
}

std::optional<CanFrame> VectorEventDecoder::decode(const xl::RxEvent& event) {
    const std::uint64_t timestamp = timestamp_us(event.time_stamp_sync_ns);
    CanFrame frame;
    frame.bus = channel_;
    frame.timestamp_us = timestamp;
    switch (event.tag) {
        case xl::kTagFdReceiveOk: {
            const xl::RxMessage& message = event.data.message;
            // Codes above 8 stand for longer payloads: 9 means 12 bytes and 15 means 64, the size
            // of the data array.
            const auto length = static_cast<std::uint8_t>(can_fd_length_for_code(message.dlc));
            frame.id = message.can_id & 0x1FFFFFFF;
            frame.is_extended = (message.can_id & xl::kExtendedId) != 0;
            frame.set_data(std::span<const std::uint8_t>(message.data, length));
            frame.is_rx = true;
            frame.is_error = (message.message_flags & xl::kFdFlagErrorFrame) != 0;
            frame.is_fd = length > 8 || (message.message_flags & xl::kFdFlagEdl) != 0;
            frame.is_brs = (message.message_flags & xl::kFdFlagBrs) != 0;
            frame.is_esi = (message.message_flags & xl::kFdFlagEsi) != 0;
            return frame;
        }
        case xl::kTagFdReceiveError:
        case xl::kTagFdTransmitError: {
            const std::uint8_t code = event.data.error.error_code;
            frame.is_error = true;
            frame.direction_known = true;
            // Both error tags share this branch, and only the tag tells which side saw the error.
            frame.is_rx = event.tag == xl::kTagFdReceiveError;
            // Codes from 1 to 9 are passed on unchanged and anything else becomes 0, so 10 is
            // reported as 0.
            frame.error_kind = code >= 1 && code <= 9 ? code : 0;
            return frame;
        }
        case xl::kTagFdChipState: {
            const auto kind = chip_state_kind(event.data.chip_state.bus_status);
            if (!kind) return std::nullopt;
            CanFrame state = chip_state_frame(event.data.chip_state, *kind);
            // The helper builds a new frame instead of filling the one above, so the time must be
            // set again.
            state.timestamp_us = timestamp;
            return state;
        }
        default: return std::nullopt;
    }
}

void run_vector_receiver(FrameSender sender, DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop,
                         xl::ReceiveFn* receive, xl::CanReceiveFn* can_receive, xl::PortHandle port,
                         std::uint32_t channel, bool fd) {
    (void)library;  // keeps the module loaded while the thread runs
    // Lives as long as this run, so each newly opened port gets a new time origin.
    VectorEventDecoder decoder(channel);
    if (!fd) {
        run_classic(sender, *stop, receive, port, decoder);
    } else if (can_receive != nullptr) {
        run_fd(sender, *stop, can_receive, port, decoder);
    }
}

}  // namespace narvo
