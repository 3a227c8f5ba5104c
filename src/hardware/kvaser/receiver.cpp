/*
 * Reads messages from an open Kvaser channel, turns each into a CanFrame with a time relative to
 * the first one, and sends it on. The loop polls with a short time-out so that it notices the stop
 * flag, then empties what is still queued. It does not close the handle, which has to stay open
 * until the loop has returned.
 */
#include "hardware/kvaser/receiver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <thread>

#include "base/saturating.hpp"
#include "hardware/reads_at_stop.hpp"

namespace narvo {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
constexpr unsigned long kReadTimeoutMs = 10;

CanFrame frame_from_message(long id, std::span<const std::uint8_t> data, unsigned int length, unsigned int flags,
                            std::uint32_t channel) {
    CanFrame frame;
    frame.bus = channel;
    frame.is_rx = true;
    // An error frame carries no usable identifier or payload, so only the bus, direction and error
    // mark are set.
    if ((flags & canlib::kMessageErrorFrame) != 0) {
        frame.is_error = true;
        return frame;
    }
    frame.id = static_cast<std::uint32_t>(id) & 0x1FFFFFFF;
    // The reported length is capped at the 64-byte buffer before it is used to slice it.
    frame.set_data(data.first(std::min<std::size_t>(length, data.size())));
    frame.is_extended = (flags & canlib::kMessageExtended) != 0;
    // Classic CAN ends at 8 bytes, so a longer message counts as FD even without the flag.
    frame.is_fd = (flags & canlib::kMessageFd) != 0 || length > 8;
    frame.is_brs = (flags & canlib::kMessageBitRateSwitch) != 0;
    frame.is_esi = (flags & canlib::kMessageErrorStateIndicator) != 0;
    frame.is_remote = (flags & canlib::kMessageRemote) != 0;
    return frame;
}

}  // namespace

// Each call must be followed by delivered() with the same time before the next one; otherwise a
// single wrap would be added twice. Example: after a first frame at 4294967000, a device time of
// 200 is lower, so 2^32 is added and the result is 496.
std::uint64_t KvaserTimeline::timestamp_us(std::uint64_t device_time) {
    if (delivered_before_ && device_time < previous_) high_ = saturating_add(high_, kWrap);
    const std::uint64_t extended = saturating_add(high_, device_time);
    if (!origin_) {
        origin_ = extended;
        return 1;
    }
    return std::max<std::uint64_t>(extended > *origin_ ? extended - *origin_ : 0, 1);
}

void KvaserTimeline::delivered(std::uint64_t device_time) {
    previous_ = device_time;
    delivered_before_ = true;
}

void run_kvaser_receiver(DriverLibrary library, std::shared_ptr<std::atomic<bool>> stop, canlib::ReadWaitFn* read_wait,
                         int handle, std::uint32_t channel, FrameSender sender) {
    (void)library;  // keeps the module loaded while the thread runs
    KvaserTimeline timeline;
    std::array<std::uint8_t, 64> data{};
    // Reads one message and hands its frame on: the read status, none when
    // the frames' receiver is gone.
    const auto read_one = [&](unsigned long timeout_ms) -> std::optional<canlib::Status> {
        // The buffer is reused, so clearing it keeps bytes of the previous message out of this
        // one.
        data.fill(0);
        long id = 0;
        unsigned int length = 0;
        unsigned int flags = 0;
        unsigned long time = 0;
        const canlib::Status status = read_wait(handle, &id, data.data(), &length, &flags, &time, timeout_ms);
        if (status != 0) return status;
        CanFrame frame = frame_from_message(id, data, length, flags, channel);
        frame.timestamp_us = timeline.timestamp_us(time);
        if (!sender.send(std::move(frame))) return std::nullopt;
        timeline.delivered(time);
        return status;
    };
    while (!stop->load()) {
        const auto status = read_one(kReadTimeoutMs);
        if (!status) return;
        if (*status == canlib::kNoMessage) {
            // Neither an empty queue nor a failed read ends the loop. The longer pause after other
            // errors keeps a lasting failure from spinning the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (*status != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Fetches messages that were already queued at the stop, without waiting. The bound lets the
    // thread end even on a busy bus.
    for (std::size_t i = 0; i < kReadsAtStop; ++i) {
        const auto status = read_one(0);
        if (!status || *status != 0) return;
    }
}

}  // namespace narvo
