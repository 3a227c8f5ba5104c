#include "measure/reorder_buffer.hpp"

#include <algorithm>
#include <limits>

namespace narvo {

namespace {

void saturating_increment(std::uint64_t& value) {
    if (value != std::numeric_limits<std::uint64_t>::max()) ++value;
}

}  // namespace

void FrameReorderBuffer::push(std::vector<CanFrame>& batch, std::optional<std::uint64_t> now_us) {
    if (batch.empty()) return;
    std::uint64_t reference = 0;
    if (now_us) {
        reference = *now_us;
    } else {
        for (const CanFrame& frame : batch) reference = std::max(reference, frame.timestamp_us);
    }
    for (CanFrame& frame : batch) {
        const std::uint64_t t = frame.timestamp_us;
        const std::uint64_t lateness = reference > t ? reference - t : 0;
        stats_.maximum_lateness_us = std::max(stats_.maximum_lateness_us, lateness);
        if (release_watermark_us_ && t < *release_watermark_us_) {
            saturating_increment(stats_.late_arrivals);
            saturating_increment(stats_.late_arrivals_by_bus[frame.bus]);
        }
        const std::uint64_t sequence = next_arrival_sequence_++;
        // A later arrival never sorts before the run's last entry on equal time.
        if (in_order_.size() == in_order_head_ || t >= in_order_.back().timestamp_us) {
            in_order_.push_back(Entry{t, sequence, std::move(frame)});
        } else {
            park(t, sequence, std::move(frame));
        }
        stats_.max_pending_frames = std::max<std::uint64_t>(stats_.max_pending_frames, pending());
    }
    batch.clear();
}

void FrameReorderBuffer::park(std::uint64_t timestamp_us, std::uint64_t sequence, CanFrame&& frame) {
    std::size_t slot = parked_.size();
    if (free_slots_.empty()) {
        parked_.push_back(std::move(frame));
    } else {
        slot = free_slots_.back();
        free_slots_.pop_back();
        parked_[slot] = std::move(frame);
    }
    out_of_order_.push_back(ParkedKey{timestamp_us, sequence, slot});
    std::push_heap(out_of_order_.begin(), out_of_order_.end(), heap_greater);
}

std::uint64_t FrameReorderBuffer::smallest_timestamp() const {
    const bool run_empty = in_order_.size() == in_order_head_;
    if (out_of_order_.empty()) return in_order_[in_order_head_].timestamp_us;
    if (run_empty) return out_of_order_.front().timestamp_us;
    const Entry& first = in_order_[in_order_head_];
    return key_less(out_of_order_.front(), first) ? out_of_order_.front().timestamp_us : first.timestamp_us;
}

CanFrame FrameReorderBuffer::take_smallest() {
    const bool from_heap = !out_of_order_.empty() && (in_order_.size() == in_order_head_ ||
                                                      key_less(out_of_order_.front(), in_order_[in_order_head_]));
    CanFrame frame;
    if (from_heap) {
        std::pop_heap(out_of_order_.begin(), out_of_order_.end(), heap_greater);
        const std::size_t slot = out_of_order_.back().slot;
        out_of_order_.pop_back();
        frame = std::move(parked_[slot]);
        if (out_of_order_.empty()) {
            // Nothing parked any more: the slots start again from the first.
            parked_.clear();
            free_slots_.clear();
        } else {
            free_slots_.push_back(slot);
        }
    } else {
        frame = std::move(in_order_[in_order_head_++].frame);
    }
    release_watermark_us_ = std::max(release_watermark_us_.value_or(frame.timestamp_us), frame.timestamp_us);
    return frame;
}

std::size_t FrameReorderBuffer::release_in_order_run(std::uint64_t cutoff, std::vector<CanFrame>& out) {
    // The run is sorted by key, so the due entries are its front part.
    const auto first = in_order_.begin() + static_cast<std::ptrdiff_t>(in_order_head_);
    const auto end = std::upper_bound(first, in_order_.end(), cutoff,
                                      [](std::uint64_t t, const Entry& entry) { return t < entry.timestamp_us; });
    if (first == end) return 0;
    for (auto it = first; it != end; ++it) out.push_back(std::move(it->frame));
    const std::uint64_t newest = std::prev(end)->timestamp_us;
    release_watermark_us_ = std::max(release_watermark_us_.value_or(newest), newest);
    const auto count = static_cast<std::size_t>(end - first);
    in_order_head_ += count;
    return count;
}

void FrameReorderBuffer::compact_in_order() {
    if (in_order_head_ == in_order_.size()) {
        in_order_.clear();
        in_order_head_ = 0;
    } else if (in_order_head_ >= in_order_.size() / 2) {
        // Amortised: at most as many entries move as were released since the last compaction.
        in_order_.erase(in_order_.begin(), in_order_.begin() + static_cast<std::ptrdiff_t>(in_order_head_));
        in_order_head_ = 0;
    }
}

std::size_t FrameReorderBuffer::release(bool force, std::optional<std::uint64_t> now_us, std::vector<CanFrame>& out) {
    const std::size_t before = out.size();
    const std::uint64_t now = now_us.value_or(0);
    const std::uint64_t cutoff =
        force ? std::numeric_limits<std::uint64_t>::max() : (now >= kReorderWindowUs ? now - kReorderWindowUs : 0);
    if (!force) {
        while (pending() > kMaxPendingFrames) {
            saturating_increment(stats_.forced_flushes);
            out.push_back(take_smallest());
        }
    }
    while (pending() > 0) {
        if (out_of_order_.empty()) {
            release_in_order_run(cutoff, out);
            break;
        }
        if (smallest_timestamp() > cutoff) break;
        out.push_back(take_smallest());
    }
    compact_in_order();
    return out.size() - before;
}

}  // namespace narvo
