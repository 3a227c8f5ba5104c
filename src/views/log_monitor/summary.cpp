/*
 * Keeps per-message summary rows in step with a changing list of frames. update_message_summary is
 * the entry point: it collects a finished worker's result, then decides whether to do nothing, add
 * the new frames or start over. Small jobs run in place, while a large start from frame 0 goes to
 * a detached thread. That thread works on a snapshot and its own state and replies through a
 * channel, so it does not touch the summary on show. frame_count marks how much of the source is
 * accounted for, and seen_generation and seen_trimmed reveal how the source changed since.
 */
#include "views/log_monitor/summary.hpp"

#include <algorithm>
#include <utility>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"

namespace narvo {
namespace {

// Adds the frames at `positions` (stored order), first ordered stably by
// timestamp unless the summary is time ordered.
void add_positions(MessageSummaryState& summary, const LogFrameSource& source, std::vector<std::size_t> positions) {
    // Rows are accumulated in the order given, so time order has to be made first. The stable sort
    // keeps frames with equal timestamps in stored order.
    if (!summary.time_ordered && positions.size() > 1) {
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            return source.at(a).timestamp_us < source.at(b).timestamp_us;
        });
    }
    for (const std::size_t position : positions) accumulate_message_summary(source.at(position), summary.rows, summary.index);
}

// Gives 0 when there are no rows. The update compares appended frames with this moment to see
// whether they can still be added at the end.
std::uint64_t newest_row_moment(const std::vector<MessageSummary>& rows) {
    std::uint64_t newest = 0;
    for (const auto& row : rows) newest = std::max(newest, row.last_timestamp_us);
    return newest;
}

}  // namespace

// The seen markers and time_ordered are left alone: with frame_count at 0 the next update starts
// from frame 0 whatever they hold. Dropping the job does not stop its detached thread, it only
// discards the receiver.
void MessageSummaryState::reset() {
    rows.clear();
    index.clear();
    frame_count = 0;
    scope = 0;
    job.reset();
    error.reset();
    whole_log = false;
}

void MessageSummaryState::retry() {
    job.reset();
    error.reset();
}

void run_message_summary(const Sender<SummaryResult>& reply, std::optional<std::vector<std::size_t>> positions,
                         std::shared_ptr<const LogFrameSource> frames, std::size_t length, bool time_ordered) {
    MessageSummaryState summary;
    summary.time_ordered = time_ordered;
    if (!positions && time_ordered) {
        for (std::size_t i = 0; i < length; ++i) accumulate_message_summary(frames->at(i), summary.rows, summary.index);
    } else {
        // Sorting by time needs an explicit list, so one naming every frame is built when no
        // filter supplied it.
        if (!positions) {
            positions.emplace(length);
            for (std::size_t i = 0; i < length; ++i) (*positions)[i] = i;
        }
        add_positions(summary, *frames, std::move(*positions));
    }
    // Sends the list length, not the number of frames added: with 2,500,000 passing positions in a
    // list of 3,000,000, the count is 3,000,000, because the frames filtered out are accounted for
    // too.
    reply.send(SummaryResult{std::move(summary.rows), std::move(summary.index), length});
}

namespace {

// Takes the worker's rows once they arrived; a job whose list, scope or
// order is no longer the one shown is dropped unused.
void take_worker_result(MessageSummaryState& summary, const LogFrameSource& source, std::uint64_t scope,
                        bool time_ordered) {
    if (!summary.job) return;
    const SummaryJob& job = *summary.job;
    if (job.generation != source.generation || job.scope != scope || job.time_ordered != time_ordered) {
        summary.job.reset();
        return;
    }
    RecvStatus status = RecvStatus::Empty;
    auto result = summary.job->receiver.try_recv(&status);
    if (!result) {
        // A closed channel without a result means the worker ended without sending rows. An empty
        // one means it is still busy, so the job stays.
        if (status == RecvStatus::Disconnected) {
            summary.job.reset();
            summary.error = std::string(kSummaryFailedText);
        }
        return;
    }
    summary.rows = std::move(result->rows);
    summary.index = std::move(result->index);
    summary.frame_count = result->frame_count;
    summary.scope = job.scope;
    summary.time_ordered = job.time_ordered;
    // These are the markers from the worker's start, not the current ones, so the update can catch
    // up. Say it covered 3,000,000 frames, then 1,000 left the front and 5,000 were appended: the
    // count drops to 2,999,000, the list holds 3,004,000, and exactly the 5,000 new frames are
    // added.
    summary.seen_generation = job.generation;
    summary.seen_trimmed = job.trimmed;
    // Must follow the reads above, since `job` refers into this optional.
    summary.job.reset();
    summary.error.reset();
}

void start_summary_worker(MessageSummaryState& summary, const LogFrameSource& source,
                          const std::vector<std::size_t>* passing, std::uint64_t scope, bool time_ordered) {
    auto [reply, receiver] = unbounded_channel<SummaryResult>();
    std::optional<std::vector<std::size_t>> positions;
    // The worker gets its own copy, as the caller's list may change or vanish while the thread
    // runs.
    if (passing) positions = *passing;
    const std::size_t length = source.size();
    auto thread = start_thread("the message summary worker",
                               [reply = std::move(reply), positions = std::move(positions), frames = source.snapshot(),
                                length, time_ordered]() mutable {
                                   run_message_summary(reply, std::move(positions), std::move(frames), length, time_ordered);
                               });
    // The stored error also stops later updates from trying again until retry() or reset() clears
    // it.
    if (!thread) {
        summary.error = thread.error();
        return;
    }
    // Nothing joins the thread; the receiver kept in the job is the only link to it.
    thread->detach();
    summary.job = SummaryJob{std::move(receiver), scope, time_ordered, length, source.generation, source.trimmed_total};
}

}  // namespace

void update_message_summary(MessageSummaryState& summary, const LogFrameSource& source,
                            const std::vector<std::size_t>* passing, std::uint64_t scope, bool time_ordered) {
    // The rows stay untouched and only the markers follow the source.
    if (summary.whole_log && scope == 0) {
        summary.frame_count = source.size();
        summary.seen_generation = source.generation;
        summary.seen_trimmed = source.trimmed_total;
        summary.time_ordered = time_ordered;
        return;
    }
    summary.whole_log = false;
    // Comes before the comparisons below, which need the count and markers of a result that has
    // just arrived.
    take_worker_result(summary, source, scope, time_ordered);
    if (summary.job) return;  // the worker's rows are extended once they arrive

    const std::size_t n = source.size();
    bool rebuild = source.generation != summary.seen_generation || scope != summary.scope ||
                   time_ordered != summary.time_ordered || (summary.rows.empty() && summary.frame_count != 0);
    if (!rebuild && source.trimmed_total != summary.seen_trimmed) {
        // Frames that left the front shift the rest down: with 1,000 counted and 200 removed, the
        // counted ones still present are [0, 800). The minimum stops the unsigned count from
        // wrapping when more left than were counted.
        const std::uint64_t removed = source.trimmed_total - summary.seen_trimmed;
        summary.frame_count -= static_cast<std::size_t>(std::min<std::uint64_t>(removed, summary.frame_count));
    }
    summary.seen_generation = source.generation;
    summary.seen_trimmed = source.trimmed_total;
    // Fewer frames than were counted cannot be an extension of the same list.
    if (n < summary.frame_count) rebuild = true;
    if (!rebuild && summary.frame_count == n) return;

    std::size_t from = rebuild ? 0 : summary.frame_count;
    // Frames [from, n) that count: every one, or the passing positions among them.
    const auto passing_range = [&](std::size_t first) {
        // Both searches need `passing` in ascending order. For {2, 5, 9, 14} with first 5 and n
        // 10, the range holds 5 and 9.
        const auto begin = std::lower_bound(passing->begin(), passing->end(), first);
        return std::pair{begin, std::lower_bound(begin, passing->end(), n)};
    };
    // With time order off, rows must be built in timestamp order, so a late frame cannot just be
    // added. If the newest row moment is 5,000, a new frame at 4,900 forces a rebuild, while one
    // at 5,000 can be appended.
    if (!rebuild && !time_ordered && !summary.rows.empty()) {
        const std::uint64_t newest = newest_row_moment(summary.rows);
        bool older = false;
        if (passing) {
            const auto [begin, end] = passing_range(from);
            older = std::any_of(begin, end, [&](std::size_t p) { return source.at(p).timestamp_us < newest; });
        } else {
            for (std::size_t i = from; i < n && !older; ++i) older = source.at(i).timestamp_us < newest;
        }
        if (older) {
            rebuild = true;
            from = 0;
        }
    }
    if (rebuild) {
        summary.rows.clear();
        summary.index.clear();
        summary.frame_count = 0;
    }
    // Recorded before a worker may take over, so that the next update does not see a changed scope
    // or order and rebuild again.
    summary.scope = scope;
    summary.time_ordered = time_ordered;
    // Only a start from frame 0 can go to a worker; appended frames are added here however many
    // there are. With a filter the passing positions are what counts, and exactly 2,000,000 still
    // run in place.
    if (from == 0 && (passing ? passing->size() : n) > kInlineSummaryFrames) {
        // Too many for one GUI frame: a worker summarises them (not again after it failed, until a retry).
        if (!summary.error) start_summary_worker(summary, source, passing, scope, time_ordered);
        // Leaves frame_count short of n, so the frames still count as outstanding until a result
        // arrives or a retry starts over.
        return;
    }
    if (time_ordered) {
        // In list order: no list of positions is built.
        if (passing) {
            const auto [begin, end] = passing_range(from);
            for (auto it = begin; it != end; ++it) accumulate_message_summary(source.at(*it), summary.rows, summary.index);
        } else {
            for (std::size_t i = from; i < n; ++i) accumulate_message_summary(source.at(i), summary.rows, summary.index);
        }
    } else {
        // Sorting just the new batch is enough, because the check above made sure that none of it
        // is older than the existing rows.
        std::vector<std::size_t> positions;
        if (passing) {
            const auto [begin, end] = passing_range(from);
            positions.assign(begin, end);
        } else {
            positions.resize(n - from);
            for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = from + i;
        }
        add_positions(summary, source, std::move(positions));
    }
    // Set to the full length even under a filter, so frames that did not pass are not looked at
    // again by the next append.
    summary.frame_count = n;
}

}  // namespace narvo
