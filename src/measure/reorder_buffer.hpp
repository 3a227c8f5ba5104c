#pragma once

// Puts the live frames of several inputs back into time order before they
// reach the bus load, the log writer and the frame store.

#include <cstdint>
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
// in (timestamp, arrival) order. Each bus's frames that arrive in order are
// appended to that bus's run, kept in one block of memory (an input delivers
// its own frames in order, while several inputs interleave); the rest are
// parked in slots, with a heap of their small keys (the frames never move
// while they wait). The release merges the runs' heads and the heap's top, so
// the smallest pending key is found among a handful; with one run and nothing
// parked, the due part of the run leaves in one pass (the common case).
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

    [[nodiscard]] std::size_t pending() const noexcept { return pending_; }
    [[nodiscard]] const FrameOrderingStats& stats() const noexcept { return stats_; }
    [[nodiscard]] std::optional<std::uint64_t> release_watermark_us() const noexcept { return release_watermark_us_; }

private:
    struct Entry {
        std::uint64_t timestamp_us;
        std::uint64_t sequence;
        CanFrame frame;
    };
    // The key of a parked frame and its slot in parked_.
    struct ParkedKey {
        std::uint64_t timestamp_us;
        std::uint64_t sequence;
        std::size_t slot;
    };
    template <typename A, typename B>
    static bool key_less(const A& a, const B& b) noexcept {
        return a.timestamp_us != b.timestamp_us ? a.timestamp_us < b.timestamp_us : a.sequence < b.sequence;
    }
    static bool heap_greater(const ParkedKey& a, const ParkedKey& b) noexcept { return key_less(b, a); }
    // The frames of one bus that arrived in key order; entries before `head` have left.
    struct Run {
        std::uint32_t bus = 0;
        std::vector<Entry> entries;
        std::size_t head = 0;

        [[nodiscard]] bool empty() const noexcept { return head == entries.size(); }
        [[nodiscard]] const Entry& front() const { return entries[head]; }
    };
    Run& run_of(std::uint32_t bus);
    void park(std::uint64_t timestamp_us, std::uint64_t sequence, CanFrame&& frame);
    // Where the pending frame with the smallest key is (the buffer must not be empty).
    struct Smallest {
        Run* run = nullptr;  // the run with the smallest head, if any run has frames
        bool from_heap = false;
        std::uint64_t timestamp_us = 0;
        std::size_t runs_with_frames = 0;
    };
    Smallest find_smallest();
    CanFrame take(const Smallest& smallest);
    // Moves the run's entries up to and including key time `cutoff` to `out`
    // (nothing else being pending) and returns how many.
    std::size_t release_run(Run& run, std::uint64_t cutoff, std::vector<CanFrame>& out);
    // Gives back the room of released run entries once they are the larger part.
    static void compact(Run& run);

    std::vector<Run> runs_;  // one per bus seen, in order of first arrival
    std::size_t last_run_ = 0;
    std::size_t pending_ = 0;
    std::vector<ParkedKey> out_of_order_;  // min-heap on the key
    std::vector<CanFrame> parked_;          // the frames of out_of_order_, by slot
    std::vector<std::size_t> free_slots_;   // slots of parked_ whose frame has left
    std::optional<std::uint64_t> release_watermark_us_;
    std::uint64_t next_arrival_sequence_ = 0;
    FrameOrderingStats stats_;
};

}  // namespace narvo
