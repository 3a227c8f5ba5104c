#include "hardware/slcan/receiver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "hardware/slcan/protocol.hpp"

namespace narvo {

namespace {

constexpr std::size_t kReadBufferSize = 4096;

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
    if (value > counter.load(std::memory_order_relaxed)) counter.store(value, std::memory_order_relaxed);
}

}  // namespace

SlcanLineSplitter::Counts SlcanLineSplitter::feed(std::span<const std::uint8_t> bytes, std::vector<CanFrame>& frames) {
    Counts counts;
    for (std::uint8_t byte : bytes) {
        if (byte == 0x07) {
            line_.clear();
            ++counts.bells;
        } else if (byte == '\r' || byte == '\n') {
            if (line_.empty()) continue;
            if (auto frame = decode_slcan_line(line_)) {
                frames.push_back(std::move(*frame));
            } else {
                ++counts.invalid_lines;
            }
            line_.clear();
        } else if (line_.size() >= kMaxLineLength) {
            ++counts.overflows;
            line_.clear();
        } else {
            line_.push_back(static_cast<char>(byte));
        }
    }
    return counts;
}

CanFrame slcan_bell_error_frame() {
    CanFrame frame;
    frame.is_error = true;
    frame.error_kind = static_cast<std::uint8_t>(FrameErrorKind::AdapterError);
    return frame;
}

void assign_slcan_batch_timestamps(std::span<CanFrame> batch, std::uint64_t read_time_us, std::uint64_t read_bytes,
                                   std::uint32_t line_speed, std::uint64_t& last_timestamp,
                                   const std::function<std::uint64_t()>& now_us) {
    const std::uint64_t n = batch.size();
    if (n == 0) return;
    const std::uint64_t speed = std::max<std::uint32_t>(line_speed, 1);
    const std::uint64_t line_time = std::max((read_bytes * 10'000'000 + speed - 1) / speed, n);
    std::uint64_t t = read_time_us;
    std::uint64_t start = 0;
    std::uint64_t room = 0;
    while (true) {
        start = std::max(t > line_time ? t - line_time : 0, last_timestamp);
        room = t > start ? t - start : 0;
        if (room >= n) break;
        std::this_thread::yield();
        t = now_us();
    }
    const std::uint64_t step = room / n;
    for (std::uint64_t i = 1; i <= n; ++i) batch[i - 1].timestamp_us = start + i * step;
    last_timestamp = start + n * step;
}

void run_slcan_receiver(Receiver<std::string> commands, FrameSender frames, std::shared_ptr<std::atomic<bool>> stop,
                        SerialPort port, std::shared_ptr<SlcanTransportState> state, std::uint32_t line_speed) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto elapsed_us = [started] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    };
    const std::function<std::uint64_t()> now_us = elapsed_us;
    SlcanTransportState& s = *state;

    std::array<std::uint8_t, kReadBufferSize> buffer{};
    SlcanLineSplitter splitter;
    std::vector<CanFrame> batch;
    batch.reserve(256);
    std::uint64_t last_timestamp = 0;
    std::uint64_t previous_read_us = 0;
    bool had_previous_read = false;

    while (!stop->load()) {
        bool write_failed = false;
        while (auto command = commands.try_recv()) {
            command->push_back('\r');
            if (!port.write_all(*command) || !port.flush()) {
                write_failed = true;
                break;
            }
        }
        if (write_failed) break;

        std::size_t to_read = 1;
        if (auto waiting = port.bytes_to_read(); !waiting) {
            s.bytes_to_read_errors.fetch_add(1);
            record_transport_event(s, elapsed_us(), "bytes_to_read_error", 1);
        } else if (*waiting == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        } else {
            raise_to(s.max_pending_serial_bytes, *waiting);
            to_read = std::min(*waiting, kReadBufferSize);
        }

        const auto got = port.read(std::span<std::uint8_t>(buffer.data(), to_read));
        if (!got) {
            if (got.error().is_timeout()) continue;
            s.serial_read_errors.fetch_add(1);
            record_transport_event(s, elapsed_us(), "serial_read_error", 1);
            break;
        }
        if (*got == 0) continue;

        const std::uint64_t k = *got;
        const std::uint64_t t = elapsed_us();
        s.serial_bytes.fetch_add(k);
        raise_to(s.max_read_bytes, k);
        if (had_previous_read) {
            const std::uint64_t gap = t > previous_read_us ? t - previous_read_us : 0;
            if (gap > s.max_receive_gap_us.load()) {
                s.max_receive_gap_us.store(gap);
                s.max_receive_gap_at_us.store(t);
            }
        }

        batch.clear();
        const auto counts = splitter.feed(std::span<const std::uint8_t>(buffer.data(), k), batch);
        const std::uint64_t decoded = batch.size();
        s.invalid_slcan_lines.fetch_add(counts.invalid_lines);
        s.oversized_slcan_lines.fetch_add(counts.overflows);
        s.bell_resets.fetch_add(counts.bells);
        record_transport_event(s, t, "invalid_slcan_line", counts.invalid_lines);
        record_transport_event(s, t, "oversized_slcan_line", counts.overflows);
        record_transport_event(s, t, "slcan_bell_reset", counts.bells);
        for (std::uint64_t i = 0; i < counts.bells; ++i) batch.push_back(slcan_bell_error_frame());

        if (!batch.empty()) {
            s.parsed_frames.fetch_add(decoded);
            if (decoded > 0 && decoded > s.max_frame_batch.load()) {
                s.max_frame_batch.store(decoded);
                s.max_frame_batch_at_us.store(t);
            }
            if (decoded >= kLargeBatchThresholdFrames) {
                s.large_batch_events.fetch_add(1);
                record_transport_event(s, t, "large_frame_batch", decoded);
            }
            assign_slcan_batch_timestamps(batch, t, k, line_speed, last_timestamp, now_us);
            bool receiver_gone = false;
            for (CanFrame& frame : batch) {
                if (!frames.send(std::move(frame))) {
                    receiver_gone = true;
                    break;
                }
            }
            if (receiver_gone) {
                s.sender_disconnects.fetch_add(1);
                record_transport_event(s, t, "receiver_disconnected", 1);
                break;
            }
        }
        previous_read_us = t;
        had_previous_read = true;
    }

    // Frames that transmit accepted before close still go out; then the
    // adapter's CAN channel is closed before the port is released.
    while (auto command = commands.try_recv()) {
        command->push_back('\r');
        if (!port.write_all(*command)) break;
    }
    (void)port.write_all(std::string_view("C\r"));
    (void)port.flush();
}

}  // namespace narvo
