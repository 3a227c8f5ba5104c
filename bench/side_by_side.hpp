#pragma once

// Timing a piece of work against its floor fairly on a busy machine: both
// run once untimed first (the file in the page cache, the allocator warmed
// the same way for both), then alternate, and each is judged by the median of
// its runs, so one run stalled by another process does not decide the ratio.

#include <algorithm>
#include <chrono>
#include <vector>

namespace narvo::bench {

template <typename Work>
double seconds_of(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> runs) {
    if (runs.empty()) return 0;
    std::sort(runs.begin(), runs.end());
    const std::size_t middle = runs.size() / 2;
    return runs.size() % 2 != 0 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
}

}  // namespace narvo::bench
