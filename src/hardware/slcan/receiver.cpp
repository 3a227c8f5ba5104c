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
// A byte on the line: start bit, eight data bits, stop bit.
constexpr std::uint64_t kBitsPerSerialByte = 10;
// What a terminal holds for its reader: the line discipline's 4 KiB and the
// driver's 64 KiB of buffers behind it.
constexpr std::uint64_t kTerminalHeldBytes = 4096 + 65536;
// The shortest SLCAN frame line ("t1230" and its carriage return).
constexpr std::uint64_t kShortestFrameLineBytes = 6;
// Once the adapter's channel is closed at a stop, what it still sends has
// arrived when the port has held nothing for this long (an adapter's USB
// side holds a few bytes up to 16 ms).
constexpr std::uint32_t kStopQuietMs = 50;
// A line that never goes quiet ends the stop's count after this long.
constexpr std::uint64_t kStopCountLimitUs = 1'000'000;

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

std::uint64_t slcan_stop_drain_frames(std::uint32_t line_speed, std::uint64_t drain_us) {
    const std::uint64_t held = kTerminalHeldBytes / kShortestFrameLineBytes;
    const unsigned __int128 line_bytes =
        static_cast<unsigned __int128>(drain_us) * std::max<std::uint32_t>(line_speed, 1) / (kBitsPerSerialByte * 1'000'000);
    const unsigned __int128 bound = held + line_bytes / kShortestFrameLineBytes;
    return bound > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bound);
}

namespace {

// The serial worker's steps, in the order a run takes them: write what
// transmit queued, hand on the adapter's due errors, read what the port holds;
// at a stop, read the port empty, close the adapter's channel, count what
// still arrives, then close the port.
class SlcanSerialWorker {
public:
    SlcanSerialWorker(Receiver<std::string>& commands, FrameSender& frames, SerialPort& port, SlcanTransportState& state,
                      std::uint32_t line_speed)
        : commands_(commands), frames_(frames), port_(port), s_(state), line_speed_(line_speed) {
        batch_.reserve(256);
    }

    void run(const std::atomic<bool>& stop) {
        while (!stop.load()) {
            if (!write_commands() || !hand_on_due_errors() || !read_waiting()) break;
        }
        if (end_reason_.empty()) drain_at_stop();
        if (end_reason_.empty()) hand_on_pending_errors();
        if (!stop.load()) s_.mark_worker_ended(end_reason_.empty() ? std::string("the serial worker ended") : end_reason_);
        close_channel();
        if (end_reason_.empty()) count_frames_left();
        port_.close();
    }

private:
    std::uint64_t elapsed_us() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_).count());
    }

    // Writes every queued transmit command; false when a write failed.
    bool write_commands() {
        while (auto command = commands_.try_recv()) {
            command->push_back('\r');
            auto written = port_.write_all(*command);
            if (written) written = port_.flush();
            if (!written) {
                end_reason_ = fmt::format("writing to the serial port failed: {}", written.error().message);
                return false;
            }
        }
        return true;
    }

    // Hands on the adapter errors whose window has passed; false when the capture side is gone.
    bool hand_on_due_errors() {
        auto due = adapter_errors_.take_due(elapsed_us());
        if (!due) return true;
        batch_.clear();
        batch_.push_back(std::move(*due));
        return deliver(elapsed_us(), 0);
    }

    // The errors still waiting for their window go out.
    void hand_on_pending_errors() {
        auto due = adapter_errors_.take();
        if (!due) return;
        batch_.clear();
        batch_.push_back(std::move(*due));
        (void)deliver(elapsed_us(), 0);
    }

    // Reads what the port holds (or waits a moment when it holds nothing);
    // false when the worker must end.
    bool read_waiting() {
        std::size_t to_read = 1;
        if (auto waiting = port_.bytes_to_read(); !waiting) {
            s_.bytes_to_read_errors.fetch_add(1);
            record_transport_event(s_, elapsed_us(), "bytes_to_read_error", 1);
        } else if (*waiting == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        } else {
            raise_to(s_.max_pending_serial_bytes, *waiting);
            to_read = std::min(*waiting, kReadBufferSize);
        }
        const auto got = port_.read(std::span<std::uint8_t>(buffer_.data(), to_read));
        if (!got) return got.error().is_timeout() || read_failed(got.error());
        return take_bytes(*got);
    }

    // Stopped on request: the port is read until it is empty, so that every
    // frame the adapter sent before the stop is handed on. A bus that never
    // pauses cannot hold the stop back: the drain hands on at most the frames
    // a terminal holds plus those the line carries while the drain runs
    // (`slcan_stop_drain_frames`); what the port holds then is left to
    // `count_frames_left`.
    void drain_at_stop() {
        const std::uint64_t started = elapsed_us();
        std::uint64_t handed_on = 0;
        while (handed_on < slcan_stop_drain_frames(line_speed_, elapsed_us() - started)) {
            const auto got = port_.read_available(std::span<std::uint8_t>(buffer_.data(), kReadBufferSize));
            if (!got) {
                (void)read_failed(got.error());
                return;
            }
            const std::uint64_t parsed_before = s_.parsed_frames.load();
            if (*got == 0 || !take_bytes(*got)) return;
            handed_on += s_.parsed_frames.load() - parsed_before;
        }
    }

    // The adapter's channel is closed: every frame read from then until the
    // port closes is counted in `frames_left_at_stop`, not handed on. The
    // port is read until it has been quiet for `kStopQuietMs`, so that what
    // the adapter sent before its channel closed is read before the port
    // closes; a line that never goes quiet ends the count after
    // `kStopCountLimitUs`.
    void count_frames_left() {
        const std::uint64_t started = elapsed_us();
        std::uint64_t left = 0;
        while (elapsed_us() - started < kStopCountLimitUs) {
            const auto got = port_.read_within(std::span<std::uint8_t>(buffer_.data(), kReadBufferSize), kStopQuietMs);
            if (!got) break;
            batch_.clear();
            (void)splitter_.feed(std::span<const std::uint8_t>(buffer_.data(), *got), batch_);
            left += batch_.size();
        }
        batch_.clear();
        s_.frames_left_at_stop.fetch_add(left);
        record_transport_event(s_, elapsed_us(), "frames_left_at_stop", left);
    }

    // Frames that transmit accepted before close still go out; then the
    // adapter's CAN channel is closed before the port is released.
    void close_channel() {
        while (auto command = commands_.try_recv()) {
            command->push_back('\r');
            if (!port_.write_all(*command)) break;
        }
        (void)port_.write_all(std::string_view("C\r"));
        (void)port_.flush();
    }

    bool read_failed(const SerialError& error) {
        s_.serial_read_errors.fetch_add(1);
        record_transport_event(s_, elapsed_us(), "serial_read_error", 1);
        end_reason_ = fmt::format("reading the serial port failed: {}", error.message);
        return false;
    }

    // Hands on the frames `k` bytes just read into the buffer complete; false
    // when the capture side is gone.
    bool take_bytes(std::size_t k) {
        if (k == 0) return true;
        const std::uint64_t t = elapsed_us();
        s_.serial_bytes.fetch_add(k);
        raise_to(s_.max_read_bytes, k);
        if (had_previous_read_) {
            const std::uint64_t gap = t > previous_read_us_ ? t - previous_read_us_ : 0;
            if (gap > s_.max_receive_gap_us.load()) {
                s_.max_receive_gap_us.store(gap);
                s_.max_receive_gap_at_us.store(t);
            }
        }

        batch_.clear();
        const auto counts = splitter_.feed(std::span<const std::uint8_t>(buffer_.data(), k), batch_);
        const std::uint64_t decoded = batch_.size();
        s_.invalid_slcan_lines.fetch_add(counts.invalid_lines);
        s_.oversized_slcan_lines.fetch_add(counts.overflows);
        s_.bell_resets.fetch_add(counts.bells);
        record_transport_event(s_, t, "invalid_slcan_line", counts.invalid_lines);
        record_transport_event(s_, t, "oversized_slcan_line", counts.overflows);
        record_transport_event(s_, t, "slcan_bell_reset", counts.bells);
        // BEL bytes within one window become one Adapter Error frame with their count.
        if (auto due = adapter_errors_.take_due(t)) batch_.push_back(std::move(*due));
        adapter_errors_.add(counts.bells, t);

        if (!batch_.empty()) {
            s_.parsed_frames.fetch_add(decoded);
            if (decoded > 0 && decoded > s_.max_frame_batch.load()) {
                s_.max_frame_batch.store(decoded);
                s_.max_frame_batch_at_us.store(t);
            }
            if (decoded >= kLargeBatchThresholdFrames) {
                s_.large_batch_events.fetch_add(1);
                record_transport_event(s_, t, "large_frame_batch", decoded);
            }
            if (!deliver(t, k)) return false;
        }
        previous_read_us_ = t;
        had_previous_read_ = true;
        return true;
    }

    // Hands the batch to the capture side with spread timestamps; false when it is gone.
    bool deliver(std::uint64_t t, std::uint64_t read_bytes) {
        assign_slcan_batch_timestamps(batch_, t, read_bytes, line_speed_, last_timestamp_, now_us_);
        for (CanFrame& frame : batch_) {
            if (!frames_.send(std::move(frame))) {
                s_.sender_disconnects.fetch_add(1);
                record_transport_event(s_, t, "receiver_disconnected", 1);
                end_reason_ = "the capture side stopped taking frames";
                return false;
            }
        }
        return true;
    }

    Receiver<std::string>& commands_;
    FrameSender& frames_;
    SerialPort& port_;
    SlcanTransportState& s_;
    std::uint32_t line_speed_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::function<std::uint64_t()> now_us_ = [this] { return elapsed_us(); };
    std::array<std::uint8_t, kReadBufferSize> buffer_{};
    SlcanLineSplitter splitter_;
    AdapterErrorCollapser adapter_errors_;
    std::string end_reason_;
    std::vector<CanFrame> batch_;
    std::uint64_t last_timestamp_ = 0;
    std::uint64_t previous_read_us_ = 0;
    bool had_previous_read_ = false;
};

}  // namespace

void run_slcan_receiver(Receiver<std::string> commands, FrameSender frames, std::shared_ptr<std::atomic<bool>> stop,
                        SerialPort port, std::shared_ptr<SlcanTransportState> state, std::uint32_t line_speed) {
    SlcanSerialWorker(commands, frames, port, *state, line_speed).run(*stop);
}

}  // namespace narvo
