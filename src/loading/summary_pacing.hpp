#pragma once

// When a load's running per-message summary next goes to the window: at
// most once a second, and less often while copying it is slow (a summary of
// hundreds of thousands of messages is copied for at most a twentieth of the
// loader's time).

#include <algorithm>
#include <chrono>

#include "loading/messages.hpp"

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
        sent_at_ = Clock::now();
        pause_ = std::max<Clock::duration>(kLoadSummaryInterval, (sent_at_ - start) * kCopyShare);
        return copied;
    }

private:
    static constexpr int kCopyShare = 20;
    Clock::time_point sent_at_ = Clock::now();
    Clock::duration pause_ = kLoadSummaryInterval;
};

}  // namespace narvo
