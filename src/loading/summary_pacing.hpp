#pragma once

// When a load's running per-message summary next goes to the window: at
// most once a second, and less often while copying it is slow (a summary of
// hundreds of thousands of messages is copied for at most a twentieth of the
// loader's time).

#include <algorithm>
#include <chrono>

#include "loading/messages.hpp"
#include "measure/compact_summary.hpp"

namespace narvo {

class LoadSummaryPacing {
public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] bool due(Clock::time_point now) const { return now - sent_at_ >= pause_; }

    // The copy of `summary` that goes to the window; the next is due after
    // a second or twenty times as long as this copy took, whichever is longer.
    LoadSummary copy(const LoadSummary& summary) {
        const auto start = Clock::now();
        LoadSummary copied{copy_summary_rows(summary.rows), summary.index, summary.total_frames};
        paced_from(start);
        return copied;
    }
    // The same of a summary held in compact rows, widened on up to `threads` threads.
    LoadSummary copy(const CompactSummary& summary, std::uint64_t total_frames, std::size_t threads) {
        const auto start = Clock::now();
        LoadSummary copied{summary.widened(threads), summary.index(), total_frames};
        paced_from(start);
        return copied;
    }

private:
    // The copy that began at `start` has just been made.
    void paced_from(Clock::time_point start) {
        sent_at_ = Clock::now();
        pause_ = std::max<Clock::duration>(kLoadSummaryInterval, (sent_at_ - start) * kCopyShare);
    }

    static constexpr int kCopyShare = 20;
    Clock::time_point sent_at_ = Clock::now();
    Clock::duration pause_ = kLoadSummaryInterval;
};

}  // namespace narvo
