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
    const auto heap_greater = [](const Entry& a, const Entry& b) { return key_less(b, a); };
    for (CanFrame& frame : batch) {
        const std::uint64_t t = frame.timestamp_us;
        const std::uint64_t lateness = reference > t ? reference - t : 0;
        stats_.maximum_lateness_us = std::max(stats_.maximum_lateness_us, lateness);
        if (release_watermark_us_ && t < *release_watermark_us_) {
            saturating_increment(stats_.late_arrivals);
            saturating_increment(stats_.late_arrivals_by_bus[frame.bus]);
        }
        Entry entry{t, next_arrival_sequence_++, std::move(frame)};
        if (in_order_.empty() || !key_less(entry, in_order_.back())) {
            in_order_.push_back(std::move(entry));
        } else {
            out_of_order_.push_back(std::move(entry));
            std::push_heap(out_of_order_.begin(), out_of_order_.end(), heap_greater);
        }
        stats_.max_pending_frames = std::max<std::uint64_t>(stats_.max_pending_frames, pending());
    }
    batch.clear();
}

const FrameReorderBuffer::Entry& FrameReorderBuffer::smallest() const {
    if (out_of_order_.empty()) return in_order_.front();
    if (in_order_.empty()) return out_of_order_.front();
    return key_less(out_of_order_.front(), in_order_.front()) ? out_of_order_.front() : in_order_.front();
}

CanFrame FrameReorderBuffer::take_smallest() {
    const bool from_heap =
        !out_of_order_.empty() && (in_order_.empty() || key_less(out_of_order_.front(), in_order_.front()));
    CanFrame frame;
    if (from_heap) {
        std::pop_heap(out_of_order_.begin(), out_of_order_.end(),
                      [](const Entry& a, const Entry& b) { return key_less(b, a); });
        frame = std::move(out_of_order_.back().frame);
        out_of_order_.pop_back();
    } else {
        frame = std::move(in_order_.front().frame);
        in_order_.pop_front();
    }
    release_watermark_us_ = std::max(release_watermark_us_.value_or(frame.timestamp_us), frame.timestamp_us);
    return frame;
}

std::size_t FrameReorderBuffer::release(bool force, std::optional<std::uint64_t> now_us, std::vector<CanFrame>& out) {
    const std::size_t before = out.size();
    if (force) {
        while (pending() > 0) out.push_back(take_smallest());
        return out.size() - before;
    }
    const std::uint64_t now = now_us.value_or(0);
    const std::uint64_t cutoff = now >= kReorderWindowUs ? now - kReorderWindowUs : 0;
    while (pending() > kMaxPendingFrames) {
        saturating_increment(stats_.forced_flushes);
        out.push_back(take_smallest());
    }
    while (pending() > 0 && smallest().timestamp_us <= cutoff) out.push_back(take_smallest());
    return out.size() - before;
}

}  // namespace narvo
