#include "loading/chunk_summary.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/saturating.hpp"
#include "loading/frame_sink.hpp"
#include "platform/memory_pages.hpp"
#include "series/points.hpp"
#include "session/chunk_format.hpp"

namespace narvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kClockFrames = 16;  // 2000, the progress step, is a multiple of it
constexpr auto kProgressPause = std::chrono::milliseconds(50);
constexpr auto kPreviewPause = std::chrono::milliseconds(33);

// The chunk's first frames that tell whether it holds many messages.
constexpr std::uint64_t kIndexSampleFrames = 16 * kMaxGroupFrames;

// Whether at least `pause` has passed since `since` (a clock going back counts as no time).
bool elapsed(Clock::time_point now, Clock::time_point since, Clock::duration pause) {
    return now > since && now - since >= pause;
}

}  // namespace

ChunkDecodeContext::ChunkDecodeContext(const SessionDecodeShared& shared, std::uint64_t chunk_index,
                                       Sender<LogLoadMessage> loader, GroupBuffers& spare_groups,
                                       std::size_t tail_frames)
    : shared_(shared),
      loader_(std::move(loader)),
      statistics_(shared.databases),
      statistics_wanted_(!shared.databases.empty()),
      first_preview_points_(chunk_index == 0),
      tail_frames_(std::max(tail_frames, kChunkPreviewFrames)),
      spare_groups_(spare_groups),
      last_progress_(Clock::now()),
      last_preview_(last_progress_) {
    summary_.chunk_index = chunk_index;
    // Room for a row per frame, up to a million, in huge pages where the
    // system allows: only the rows written are ever touched, and with many
    // distinct messages the rows are never moved by the vector's growth.
    constexpr std::uint64_t kMostReservedRows = 1'000'000;
    const auto rows = static_cast<std::size_t>(std::min(chunk_frame_count(shared, chunk_index), kMostReservedRows));
    platform::reserve_in_huge_pages(summary_.summary_rows, rows);
}

std::vector<CanFrame> ChunkDecodeContext::group_buffer() {
    if (spare_groups_.empty()) {
        std::vector<CanFrame> fresh;
        fresh.reserve(kMaxGroupFrames);
        return fresh;
    }
    std::vector<CanFrame> spare = std::move(spare_groups_.back());
    spare_groups_.pop_back();
    return spare;
}

void ChunkDecodeContext::summarize_group(std::vector<CanFrame>&& group) {
    for (std::size_t position = 0; position < group.size(); ++position) {
        prefetch_summary_rows(group, position, summary_.summary_index, summary_.summary_rows);
        summarize_chunk(group, position);
    }
    if (!index_sampled_) size_index_for_many_messages();
    kept_frames_ += group.size();
    kept_groups_.push_back(std::move(group));
    // Older groups go back to the spares once the newer ones hold the whole tail.
    while (kept_frames_ - kept_groups_.front().size() >= tail_frames_) {
        kept_frames_ -= kept_groups_.front().size();
        kept_groups_.front().clear();
        spare_groups_.push_back(std::move(kept_groups_.front()));
        kept_groups_.pop_front();
    }
}

void ChunkDecodeContext::size_index_for_many_messages() {
    const std::uint64_t frames = summary_.frames;
    const std::size_t rows = summary_.summary_rows.size();
    if (frames < kIndexSampleFrames / 2) return;
    if (half_sample_frames_ == 0) {
        half_sample_frames_ = frames;
        half_sample_rows_ = rows;
        return;
    }
    if (frames < kIndexSampleFrames) return;
    index_sampled_ = true;
    // Growing the index reads every row again: when most frames of the
    // sample's second half still opened rows, the messages keep coming new,
    // and the index takes room for half as many rows as were reserved up
    // front (it grows once more should the chunk hold more): a smaller index
    // misses the cache less often.
    if ((rows - half_sample_rows_) * 2 <= frames - half_sample_frames_) return;
    summary_.summary_index.reserve(summary_.summary_rows.capacity() / 2, summary_.summary_rows);
}

void ChunkDecodeContext::summarize_chunk(std::vector<CanFrame>& group, std::size_t position) {
    CanFrame& frame = group[position];
    saturating_increment(summary_.frames);
    const std::uint64_t n = summary_.frames;
    if (frame.is_error) saturating_increment(summary_.error_frames_count);
    // Every bus is counted, whatever its number.
    if (counters_ == nullptr || frame.bus != counters_bus_) {
        counters_ = &summary_.bus_counters[frame.bus];
        counters_bus_ = frame.bus;
    }
    saturating_increment(counters_->frames);
    if (frame.is_error) {
        saturating_increment(counters_->error_frames);
    } else if (frame.is_rx) {
        saturating_increment(counters_->received_frames);
    }
    const std::uint64_t origin = shared_.timeline_origin_us;
    frame.timestamp_us = frame.timestamp_us > origin ? frame.timestamp_us - origin : 0;
    error_index_.add_frame(frame);

    const bool head = summary_.chunk_index == shared_.merged_count.load(std::memory_order_acquire);
    accumulate_message_summary(frame, summary_.summary_rows, summary_.summary_index);
    if (!shared_.sampler.empty()) {
        shared_.sampler.sample_into(frame, static_cast<double>(frame.timestamp_us) / 1'000'000.0, summary_.points);
    }
    // The one statistics rule of every load: multiplexing respected, infinities counted.
    if (statistics_wanted_) statistics_.add(frame);

    if (!head) {
        preview_frames_ = 0;
        return;
    }
    ++preview_frames_;
    const bool first_checkpoint = n == kChunkPreviewFrames;
    // The clock costs as much as the rest of a frame's work: it is read every
    // 16th frame (a few microseconds apart), which every checkpoint falls on.
    if (!first_checkpoint && n % kClockFrames != 0) return;
    const auto now = Clock::now();
    if (first_checkpoint || (n % 2000 == 0 && elapsed(now, last_progress_, kProgressPause))) {
        send_progress(n);
        last_progress_ = now;
    }
    if (first_checkpoint || elapsed(now, last_preview_, kPreviewPause)) {
        send_preview(n, group, position);
        last_preview_ = now;
    }
}

void ChunkDecodeContext::send_progress(std::uint64_t n) {
    const std::uint64_t done = saturating_add(shared_.frames_before[summary_.chunk_index], n);
    (void)loader_.send(LoadProgress{decode_progress_percent(done, shared_.total_frames), 100});
}

void ChunkDecodeContext::send_preview(std::uint64_t n, const std::vector<CanFrame>& group, std::size_t position) {
    // The newest frames: the end of the kept groups, then the current group up to this frame.
    const std::size_t wanted = std::min({preview_frames_, kChunkPreviewFrames, position + 1 + kept_frames_});
    const std::size_t from_group = std::min(wanted, position + 1);
    std::size_t from_kept = wanted - from_group;
    LoadChunkPreview preview;
    preview.recent_frames.reserve(wanted);
    auto kept = kept_groups_.end();
    std::size_t skip = 0;
    for (std::size_t gathered = 0; kept != kept_groups_.begin() && gathered < from_kept;) {
        --kept;
        gathered += kept->size();
        skip = gathered > from_kept ? gathered - from_kept : 0;
    }
    for (; kept != kept_groups_.end() && from_kept > 0; ++kept, skip = 0) {
        const std::size_t take = std::min(kept->size() - skip, from_kept);
        preview.recent_frames.insert(preview.recent_frames.end(), kept->begin() + static_cast<std::ptrdiff_t>(skip),
                                     kept->begin() + static_cast<std::ptrdiff_t>(skip + take));
        from_kept -= take;
    }
    const auto group_end = group.begin() + static_cast<std::ptrdiff_t>(position + 1);
    preview.recent_frames.insert(preview.recent_frames.end(), group_end - static_cast<std::ptrdiff_t>(from_group), group_end);
    preview.first_timestamp_us = shared_.start_us[summary_.chunk_index];
    preview.last_timestamp_us = group[position].timestamp_us;
    preview.frames_loaded = saturating_add(shared_.frames_before[summary_.chunk_index], n);
    preview_frames_ = 0;
    // The points decoded since the previous preview (since the chunk's start
    // for its first), reduced over the chunk's stretch so far.
    const double first_s = static_cast<double>(preview.first_timestamp_us) / 1'000'000.0;
    const double last_s = static_cast<double>(preview.last_timestamp_us) / 1'000'000.0;
    for (const auto& [key, series] : summary_.points) {
        std::size_t& from = preview_from_[key];
        if (from >= series.points.size()) continue;
        const GraphPoints fresh(series.points.begin() + static_cast<std::ptrdiff_t>(from), series.points.end());
        from = series.points.size();
        preview.points.emplace(key, SampledSeries{series_points_in_window(fresh, first_s, last_s, kChunkPreviewPoints),
                                                  series.value_range});
    }
    if (!preview.points.empty()) preview.first_points = std::exchange(first_preview_points_, false);
    (void)loader_.send(std::move(preview));
    summary_.previews_sent = true;
}

ChunkSummary ChunkDecodeContext::finish() {
    // The chunk's last frames, oldest first.
    std::size_t skip = kept_frames_ - std::min(kept_frames_, tail_frames_);
    summary_.tail_frames.reserve(kept_frames_ - skip);
    for (std::vector<CanFrame>& group : kept_groups_) {
        if (skip >= group.size()) {
            skip -= group.size();
            continue;
        }
        summary_.tail_frames.insert(summary_.tail_frames.end(),
                                    std::make_move_iterator(group.begin() + static_cast<std::ptrdiff_t>(skip)),
                                    std::make_move_iterator(group.end()));
        skip = 0;
    }
    for (std::vector<CanFrame>& group : kept_groups_) {
        group.clear();
        spare_groups_.push_back(std::move(group));
    }
    kept_groups_.clear();
    kept_frames_ = 0;
    summary_.error_frames = std::move(error_index_.error_frames());
    summary_.first_frame_per_bus = error_index_.first_normal_frames();
    summary_.last_frame_per_bus = error_index_.last_normal_frames();
    if (statistics_wanted_) summary_.signal_stats = statistics_.result();
    return std::move(summary_);
}

}  // namespace narvo
