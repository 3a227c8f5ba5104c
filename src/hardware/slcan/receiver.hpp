#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hardware/backend.hpp"
#include "hardware/slcan/serial_port.hpp"
#include "hardware/slcan/transport_state.hpp"

namespace narvo {

// Splits received bytes into SLCAN lines (kept across reads) and decodes them.
class SlcanLineSplitter {
public:
    static constexpr std::size_t kMaxLineLength = 256;

    struct Counts {
        std::uint64_t invalid_lines = 0;
        std::uint64_t overflows = 0;
        std::uint64_t bells = 0;
    };

    SlcanLineSplitter() { line_.reserve(160); }
    // Decodes every line completed by `bytes` into `frames` (appended).
    Counts feed(std::span<const std::uint8_t> bytes, std::vector<CanFrame>& frames);

private:
    std::string line_;
    // After an overflow, everything up to the next line end is dropped.
    bool discarding_ = false;
};

// The error frame that stands for `count` BEL bytes from the adapter.
CanFrame slcan_bell_error_frame(std::uint32_t count = 1);

// Collapses the adapter's BEL bytes: all BELs within 100 ms of the first one
// of a run become one Adapter Error frame whose `count` says how many, handed
// out once the window has passed.
class AdapterErrorCollapser {
public:
    static constexpr std::uint64_t kWindowUs = 100'000;
    void add(std::uint64_t bells, std::uint64_t now_us);
    // The run's frame once its window has passed at now_us.
    std::optional<CanFrame> take_due(std::uint64_t now_us);
    // The run's frame now, window or not.
    std::optional<CanFrame> take();

private:
    std::uint64_t pending_count_ = 0;
    std::uint64_t first_us_ = 0;
};

// Spreads the timestamps of `batch`, read at `read_time_us` after `read_bytes`
// bytes at `line_speed` bit/s, evenly over the time the bytes took on the line.
// Timestamps never go back before `last_timestamp` and are distinct; when the
// room is too small, `now_us` is asked again until enough time has passed.
void assign_slcan_batch_timestamps(std::span<CanFrame> batch, std::uint64_t read_time_us, std::uint64_t read_bytes,
                                   std::uint32_t line_speed, std::uint64_t& last_timestamp,
                                   const std::function<std::uint64_t()>& now_us);

// The most frames a stop's drain hands on once it has run `drain_us`: what a
// terminal holds at the stop, in the shortest frame lines, and the frames the
// line carries at `line_speed` bit/s while the drain runs.
std::uint64_t slcan_stop_drain_frames(std::uint32_t line_speed, std::uint64_t drain_us);

// The serial worker of an open SLCAN adapter: writes queued transmit commands,
// reads and decodes received frames, keeps the transport counters. Runs until
// `stop` is set, a write or read fails, or the frame receiver is gone; then
// sends "C" to close the adapter's channel and releases the port. A stop
// hands on what the port holds up to the drain's bound and counts the frames
// it reads after that until the port closes (`frames_left_at_stop`).
void run_slcan_receiver(Receiver<std::string> commands, FrameSender frames, std::shared_ptr<std::atomic<bool>> stop,
                        SerialPort port, std::shared_ptr<SlcanTransportState> state, std::uint32_t line_speed);

}  // namespace narvo
