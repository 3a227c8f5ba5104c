#include "hardware/slcan/receiver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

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
            if (discarding_) {
                // The end of the line that overflowed: its tail is no frame.
                discarding_ = false;
                line_.clear();
                continue;
            }
            if (line_.empty()) continue;
            if (auto frame = decode_slcan_line(line_)) {
                frames.push_back(std::move(*frame));
            } else {
                ++counts.invalid_lines;
            }
            line_.clear();
        } else if (discarding_) {
            continue;
        } else if (line_.size() >= kMaxLineLength) {
            ++counts.overflows;
            line_.clear();
            discarding_ = true;
        } else {
            line_.push_back(static_cast<char>(byte));
        }
    }
    return counts;
}

CanFrame slcan_bell_error_frame(std::uint32_t count) {
    CanFrame frame;
    frame.count = count;
    frame.is_error = true;
    frame.error_kind = static_cast<std::uint8_t>(FrameErrorKind::AdapterError);
    return frame;
}

std::optional<CanFrame> AdapterErrorCollapser::take_due(std::uint64_t now_us) {
    if (pending_count_ == 0 || now_us - std::min(now_us, first_us_) < kWindowUs) return std::nullopt;
    return take();
}

std::optional<CanFrame> AdapterErrorCollapser::take() {
    if (pending_count_ == 0) return std::nullopt;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(pending_count_, UINT32_MAX));
    pending_count_ = 0;
    return slcan_bell_error_frame(count);
}

void AdapterErrorCollapser::add(std::uint64_t bells, std::uint64_t now_us) {
    if (bells == 0) return;
    if (pending_count_ == 0) first_us_ = now_us;
    pending_count_ += bells;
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
    AdapterErrorCollapser adapter_errors;
    std::string end_reason;
    std::vector<CanFrame> batch;
    batch.reserve(256);
    std::uint64_t last_timestamp = 0;
    std::uint64_t previous_read_us = 0;
    bool had_previous_read = false;

    // Hands a batch to the capture side with spread timestamps; false when it is gone.
    const auto deliver = [&](std::uint64_t t, std::uint64_t read_bytes) {
        assign_slcan_batch_timestamps(batch, t, read_bytes, line_speed, last_timestamp, now_us);
        for (CanFrame& frame : batch) {
            if (!frames.send(std::move(frame))) {
                s.sender_disconnects.fetch_add(1);
                record_transport_event(s, t, "receiver_disconnected", 1);
                end_reason = "the capture side stopped taking frames";
                return false;
            }
        }
        return true;
    };

    // Reads at most `to_read` bytes and hands on the frames they complete: the
    // number of bytes read (0 after a time-out), none when the worker must end.
    const auto take_bytes = [&](std::size_t to_read) -> std::optional<std::size_t> {
        const auto got = port.read(std::span<std::uint8_t>(buffer.data(), to_read));
        if (!got) {
            if (got.error().is_timeout()) return std::optional<std::size_t>{0};
            s.serial_read_errors.fetch_add(1);
            record_transport_event(s, elapsed_us(), "serial_read_error", 1);
            end_reason = fmt::format("reading the serial port failed: {}", got.error().message);
            return std::optional<std::size_t>{};
        }
        if (*got == 0) return std::optional<std::size_t>{0};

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
        // BEL bytes within one window become one Adapter Error frame with their count.
        if (auto due = adapter_errors.take_due(t)) batch.push_back(std::move(*due));
        adapter_errors.add(counts.bells, t);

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
            if (!deliver(t, k)) return std::optional<std::size_t>{};
        }
        previous_read_us = t;
        had_previous_read = true;
        return std::optional<std::size_t>{k};
    };

    while (!stop->load()) {
        bool write_failed = false;
        while (auto command = commands.try_recv()) {
            command->push_back('\r');
            auto written = port.write_all(*command);
            if (written) written = port.flush();
            if (!written) {
                end_reason = fmt::format("writing to the serial port failed: {}", written.error().message);
                write_failed = true;
                break;
            }
        }
        if (write_failed) break;

        if (auto due = adapter_errors.take_due(elapsed_us())) {
            batch.clear();
            batch.push_back(std::move(*due));
            if (!deliver(elapsed_us(), 0)) break;
        }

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
        if (!take_bytes(to_read)) break;
    }

    if (end_reason.empty()) {
        // Stopped on request: the bytes the port holds at this moment are read
        // and their frames handed on, and no more, so that a bus that never
        // pauses cannot hold the stop back.
        if (auto waiting = port.bytes_to_read(); waiting && *waiting > 0) {
            raise_to(s.max_pending_serial_bytes, *waiting);
            for (std::size_t left = *waiting; left > 0;) {
                const auto taken = take_bytes(std::min(left, kReadBufferSize));
                if (!taken || *taken == 0) break;
                left -= std::min(left, *taken);
            }
        }
    }
    if (end_reason.empty()) {
        // The errors still waiting for their window go out.
        if (auto due = adapter_errors.take()) {
            batch.clear();
            batch.push_back(std::move(*due));
            (void)deliver(elapsed_us(), 0);
        }
    }
    if (!stop->load()) s.mark_worker_ended(end_reason.empty() ? std::string("the serial worker ended") : end_reason);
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
