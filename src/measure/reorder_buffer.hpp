#pragma once

// Puts the live frames of several inputs back into time order before they
// reach the bus load, the log writer and the frame store.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

inline constexpr std::uint64_t kReorderWindowUs = 20'000;
inline constexpr std::size_t kMaxPendingFrames = 100'000;

// How far out of order the inputs were; written into diagnostics.json as
// "frame_ordering".
struct FrameOrderingStats {
    std::uint64_t reorder_window_us = kReorderWindowUs;
    std::uint64_t max_pending_frames = 0;
    std::uint64_t late_arrivals = 0;
    std::map<std::uint32_t, std::uint64_t> late_arrivals_by_bus;
    std::uint64_t maximum_lateness_us = 0;
    std::uint64_t forced_flushes = 0;

    friend bool operator==(const FrameOrderingStats&, const FrameOrderingStats&) = default;
};

// Frames wait here until they are 20 ms behind the capture clock, then leave
// in (timestamp, arrival) order. Frames that arrive in order are appended to
// a queue; the rest go into a heap; the release merges both, so the smallest
// pending key is always found in constant time and inserted or removed in at
// most logarithmic time.
class FrameReorderBuffer {
public:
    // `now_us` is the capture clock relative to the measurement start, or
    // none when the start is unknown (the batch's newest timestamp is then
    // the lateness reference). An empty batch does nothing.
    // The frames are moved out and the batch is left empty, its room kept.
    void push(std::vector<CanFrame>& batch, std::optional<std::uint64_t> now_us);
    // Appends the due frames to `out` in release order and returns how many.
    // Forced: every pending frame. Otherwise the frames at or before
    // now − 20 ms, after the oldest frames beyond 100,000 pending (counted as
    // forced flushes). A missing `now_us` counts as 0.
    std::size_t release(bool force, std::optional<std::uint64_t> now_us, std::vector<CanFrame>& out);

    [[nodiscard]] std::size_t pending() const noexcept { return in_order_.size() + out_of_order_.size(); }
    [[nodiscard]] const FrameOrderingStats& stats() const noexcept { return stats_; }
    [[nodiscard]] std::optional<std::uint64_t> release_watermark_us() const noexcept { return release_watermark_us_; }

private:
    struct Entry {
        std::uint64_t timestamp_us;
        std::uint64_t sequence;
        CanFrame frame;
    };
    static bool key_less(const Entry& a, const Entry& b) noexcept {
        return a.timestamp_us != b.timestamp_us ? a.timestamp_us < b.timestamp_us : a.sequence < b.sequence;
    }
    // The pending entry with the smallest key (the buffer must not be empty).
    const Entry& smallest() const;
    CanFrame take_smallest();

    std::deque<Entry> in_order_;
    std::vector<Entry> out_of_order_;  // min-heap on the key
    std::optional<std::uint64_t> release_watermark_us_;
    std::uint64_t next_arrival_sequence_ = 0;
    FrameOrderingStats stats_;
};

}  // namespace narvo
