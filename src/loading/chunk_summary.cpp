#include "loading/chunk_summary.hpp"

#include <algorithm>
#include <utility>

#include "loading/frame_sink.hpp"

namespace narvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTailBufferFrames = 2 * kChunkTailFrames;
constexpr auto kProgressPause = std::chrono::milliseconds(50);
constexpr auto kPreviewPause = std::chrono::milliseconds(33);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void saturating_increment(std::uint64_t& value) {
    if (value != UINT64_MAX) ++value;
}

// Whether at least `pause` has passed since `since` (a clock going back counts as no time).
bool elapsed(Clock::time_point now, Clock::time_point since, Clock::duration pause) {
    return now > since && now - since >= pause;
}

}  // namespace

ChunkDecodeContext::ChunkDecodeContext(const SessionDecodeShared& shared, std::uint64_t chunk_index,
                                       Sender<LogLoadMessage> loader)
    : shared_(shared),
      loader_(std::move(loader)),
      statistics_(shared.databases),
      statistics_wanted_(!shared.databases.empty()),
      last_progress_(Clock::now()),
      last_preview_(last_progress_) {
    summary_.chunk_index = chunk_index;
    tail_.reserve(kTailBufferFrames);
}

void ChunkDecodeContext::summarize_chunk(CanFrame frame) {
    saturating_increment(summary_.frames);
    const std::uint64_t n = summary_.frames;
    if (frame.is_error) saturating_increment(summary_.error_frames_count);
    // Every bus is counted, whatever its number.
    if (counters_ == nullptr || frame.bus != counters_bus_) {
        counters_ = &summary_.bus_counters[frame.bus];
        counters_bus_ = frame.bus;
    }
    saturating_increment(counters_->frames);
    if (frame.is_error) saturating_increment(counters_->error_frames);
    const std::uint64_t origin = shared_.timeline_origin_us;
    frame.timestamp_us = frame.timestamp_us > origin ? frame.timestamp_us - origin : 0;
    error_index_.add_frame(frame);

    const bool head = summary_.chunk_index == shared_.merged_count.load(std::memory_order_acquire);
    count_message_frame(summary_.message_counts, frame);
    // The one statistics rule of every load: multiplexing respected, infinities counted.
    if (statistics_wanted_) statistics_.add(frame);

    if (head) {
        ring_.push_back(frame);
        if (ring_.size() > 2 * kChunkPreviewFrames) ring_.erase(ring_.begin(), ring_.begin() + kChunkPreviewFrames);
    } else {
        ring_.clear();
    }
    tail_.push_back(std::move(frame));
    if (tail_.size() >= kTailBufferFrames) tail_.erase(tail_.begin(), tail_.begin() + kChunkTailFrames);

    if (!head) return;
    const bool first_checkpoint = n == kChunkPreviewFrames;
    const auto now = Clock::now();
    if (first_checkpoint || (n % 2000 == 0 && elapsed(now, last_progress_, kProgressPause))) {
        send_progress(n);
        last_progress_ = now;
    }
    if (first_checkpoint || elapsed(now, last_preview_, kPreviewPause)) {
        send_preview(n);
        last_preview_ = now;
    }
}

void ChunkDecodeContext::send_progress(std::uint64_t n) {
    const std::uint64_t done = saturating_add(shared_.frames_before[summary_.chunk_index], n);
    (void)loader_.send(LoadProgress{decode_progress_percent(done, shared_.total_frames), 100});
}

void ChunkDecodeContext::send_preview(std::uint64_t n) {
    if (ring_.size() > kChunkPreviewFrames) {
        ring_.erase(ring_.begin(), ring_.end() - static_cast<std::ptrdiff_t>(kChunkPreviewFrames));
    }
    LoadChunkPreview preview;
    preview.first_timestamp_us = shared_.start_us[summary_.chunk_index];
    preview.last_timestamp_us = ring_.empty() ? preview.first_timestamp_us : ring_.back().timestamp_us;
    preview.frames_loaded = saturating_add(shared_.frames_before[summary_.chunk_index], n);
    preview.recent_frames = std::exchange(ring_, {});
    (void)loader_.send(std::move(preview));
    summary_.previews_sent = true;
}

ChunkSummary ChunkDecodeContext::finish() {
    if (tail_.size() > kChunkTailFrames) {
        tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(kChunkTailFrames));
    }
    summary_.tail_frames = std::move(tail_);
    summary_.error_frames = std::move(error_index_.error_frames());
    summary_.first_frame_per_bus = error_index_.first_normal_frames();
    summary_.last_frame_per_bus = error_index_.last_normal_frames();
    if (statistics_wanted_) summary_.signal_stats = statistics_.result();
    return std::move(summary_);
}

}  // namespace narvo
