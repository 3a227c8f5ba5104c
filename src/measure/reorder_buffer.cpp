/*
 * Holds frames back for a while and hands them out by timestamp, equal times in arrival order.
 * push appends a frame to the sorted run of its bus, or parks it in a heap shared by all buses
 * when it is older than the run's last entry. release then merges the fronts of the runs with the
 * heap until the next frame is too recent. pending_ counts the frames in both places and has to
 * match them, since find_smallest relies on there being one.
 */
#include "measure/reorder_buffer.hpp"

#include <algorithm>
#include <limits>

#include "base/saturating.hpp"

namespace narvo {

// Tries the run used last before searching them all. A new bus appends a run, which can move the
// others, so the reference holds only until the next call.
FrameReorderBuffer::Run& FrameReorderBuffer::run_of(std::uint32_t bus) {
    if (last_run_ < runs_.size() && runs_[last_run_].bus == bus) return runs_[last_run_];
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].bus == bus) {
            last_run_ = i;
            return runs_[i];
        }
    }
    last_run_ = runs_.size();
    runs_.push_back(Run{bus, {}, 0});
    return runs_.back();
}

void FrameReorderBuffer::push(std::vector<CanFrame>& batch, std::optional<std::uint64_t> now_us) {
    if (batch.empty()) return;
    std::uint64_t reference = 0;
    if (now_us) {
        reference = *now_us;
    } else {
        // Without a clock the newest frame of the batch is the reference: times 1000 and 400 give
        // a lateness of 0 and 600.
        for (const CanFrame& frame : batch) reference = std::max(reference, frame.timestamp_us);
    }
    for (CanFrame& frame : batch) {
        const std::uint64_t t = frame.timestamp_us;
        const std::uint64_t lateness = reference > t ? reference - t : 0;
        stats_.maximum_lateness_us = std::max(stats_.maximum_lateness_us, lateness);
        // Late means older than a frame already handed out; an equal time does not count. The
        // frame is still queued and leaves after newer ones.
        if (release_watermark_us_ && t < *release_watermark_us_) {
            saturating_increment(stats_.late_arrivals);
            saturating_increment(stats_.late_arrivals_by_bus[frame.bus]);
        }
        const std::uint64_t sequence = next_arrival_sequence_++;
        // A later arrival never sorts before the run's last entry on equal time.
        Run& run = run_of(frame.bus);
        // With 100 and 200 in the run, another 200 is appended but 150 is parked, which keeps the
        // run sorted.
        if (run.empty() || t >= run.entries.back().timestamp_us) {
            run.entries.push_back(Entry{t, sequence, std::move(frame)});
        } else {
            park(t, sequence, std::move(frame));
        }
        ++pending_;
        stats_.max_pending_frames = std::max<std::uint64_t>(stats_.max_pending_frames, pending_);
    }
    batch.clear();
}

// The heap orders small keys, smallest at the front, while the frame rests in parked_ and is found
// again by its slot. Reordering the heap therefore moves no frames.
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

// Needs at least one pending frame, as otherwise there is no front to read.
FrameReorderBuffer::Smallest FrameReorderBuffer::find_smallest() {
    Smallest found;
    for (Run& run : runs_) {
        if (run.empty()) continue;
        ++found.runs_with_frames;
        if (found.run == nullptr || key_less(run.front(), found.run->front())) found.run = &run;
    }
    found.from_heap =
        !out_of_order_.empty() && (found.run == nullptr || key_less(out_of_order_.front(), found.run->front()));
    found.timestamp_us = found.from_heap ? out_of_order_.front().timestamp_us : found.run->front().timestamp_us;
    return found;
}

CanFrame FrameReorderBuffer::take(const Smallest& smallest) {
    CanFrame frame;
    if (smallest.from_heap) {
        // pop_heap moves the smallest key to the back, where its slot is read before the key is
        // dropped.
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
        // Only `head` advances; compact erases the moved-from entry later.
        frame = std::move(smallest.run->entries[smallest.run->head++].frame);
    }
    --pending_;
    // The watermark never falls, even when a late frame leaves.
    release_watermark_us_ = std::max(release_watermark_us_.value_or(frame.timestamp_us), frame.timestamp_us);
    return frame;
}

std::size_t FrameReorderBuffer::release_run(Run& run, std::uint64_t cutoff, std::vector<CanFrame>& out) {
    // The run is sorted by key, so the due entries are its front part.
    const auto first = run.entries.begin() + static_cast<std::ptrdiff_t>(run.head);
    // Entries equal to the cutoff are due too: of 100, 200 and 300, a cutoff of 200 releases two.
    const auto end = std::upper_bound(first, run.entries.end(), cutoff,
                                      [](std::uint64_t t, const Entry& entry) { return t < entry.timestamp_us; });
    // With nothing due, the entry before `end` would not be one released now and must not raise
    // the watermark.
    if (first == end) return 0;
    for (auto it = first; it != end; ++it) out.push_back(std::move(it->frame));
    const std::uint64_t newest = std::prev(end)->timestamp_us;
    release_watermark_us_ = std::max(release_watermark_us_.value_or(newest), newest);
    const auto count = static_cast<std::size_t>(end - first);
    run.head += count;
    pending_ -= count;
    return count;
}

// Of 10 entries, 5 released ones are erased at once, while 4 wait for a later call.
void FrameReorderBuffer::compact(Run& run) {
    if (run.head == run.entries.size()) {
        run.entries.clear();
        run.head = 0;
    } else if (run.head >= run.entries.size() / 2) {
        // Amortised: at most as many entries move as were released since the last compaction.
        run.entries.erase(run.entries.begin(), run.entries.begin() + static_cast<std::ptrdiff_t>(run.head));
        run.head = 0;
    }
}

std::size_t FrameReorderBuffer::release(bool force, std::optional<std::uint64_t> now_us, std::vector<CanFrame>& out) {
    const std::size_t before = out.size();
    // Without a clock, or with one below the window, the cutoff is 0 instead of wrapping round,
    // and only frames stamped 0 are due.
    const std::uint64_t now = now_us.value_or(0);
    const std::uint64_t cutoff =
        force ? std::numeric_limits<std::uint64_t>::max() : (now >= kReorderWindowUs ? now - kReorderWindowUs : 0);
    // Above the limit the oldest frames leave whatever the cutoff. A forced release needs no such
    // step, as its cutoff lets everything go.
    if (!force) {
        while (pending_ > kMaxPendingFrames) {
            saturating_increment(stats_.forced_flushes);
            out.push_back(take(find_smallest()));
        }
    }
    while (pending_ > 0) {
        const Smallest smallest = find_smallest();
        if (!smallest.from_heap && out_of_order_.empty() && smallest.runs_with_frames == 1) {
            // One run holding everything leaves in one pass.
            release_run(*smallest.run, cutoff, out);
            // Whatever remains is not due, and another round would find it again without end.
            break;
        }
        if (smallest.timestamp_us > cutoff) break;
        out.push_back(take(smallest));
    }
    for (Run& run : runs_) compact(run);
    return out.size() - before;
}

}  // namespace narvo
