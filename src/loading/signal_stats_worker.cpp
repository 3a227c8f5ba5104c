/*
 * Feeds the uncovered tail of a frame snapshot through one accumulator, sending throttled progress
 * and then the result.
 */
#include "loading/signal_stats_worker.hpp"

#include <algorithm>
#include <chrono>

namespace narvo {

void run_signal_stats_worker(SignalStatsWorkerInput input) {
    constexpr std::uint64_t kProgressFrames = 50'000;
    constexpr auto kProgressPause = std::chrono::milliseconds(150);
    SignalStatsAccumulator statistics(input.databases);
    const std::uint64_t n = input.frames.size();
    auto last_report = std::chrono::steady_clock::now();
    // `i` counts frames done, so with `first` 100 and 250 frames it runs from 101 to 250; a
    // `first` past the end skips the loop.
    for (std::uint64_t i = std::min(input.first, n) + 1; i <= n; ++i) {
        statistics.add(input.frames[i - 1]);
        // Between clock reads `now` equals `last_report`, so the elapsed time is zero and the
        // frame is skipped without asking the clock.
        const auto now = i == n || i % kProgressFrames == 0 || (i % 1024 == 0) ? std::chrono::steady_clock::now() : last_report;
        if (i != n && i % kProgressFrames != 0 && now - last_report < kProgressPause) continue;
        if (!input.sender.send(SignalStatsProgress{input.generation, i, n})) return;
        last_report = now;
    }
    (void)input.sender.send(SignalStatsDone{statistics.result(), input.generation, std::min(input.first, n), n});
}

}  // namespace narvo
