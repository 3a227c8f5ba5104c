#pragma once

// The log loading worker: reads the requested BLF, ASC and TRC files in order
// through the frame sink and reports over the request's channel: `LoadStarted`
// first, then snapshots, progress and warnings, and `LoadFinished` last,
// always exactly once. When the window stops listening the worker stops
// reading within one batch and finishes with "Log loading was cancelled.".

#include <cstddef>
#include <cstdint>
#include <functional>

#include "loading/messages.hpp"
#include "loading/progress.hpp"

namespace narvo {

// The percentage a load reports while it reads file `file_index` of
// `file_count`, `done` of its `total` bytes or chunks read: each file an equal
// share of 0..90, its part done / total x 90 rounded half away from zero.
std::uint64_t reading_progress_percent(std::size_t file_index, std::size_t file_count, std::uint64_t done,
                                       std::uint64_t total);

// The percentage shown with the frames read up to that position: as
// reading_progress_percent, but at least 1, so frames on show never read 0 %.
std::uint64_t snapshot_reading_percent(std::size_t file_index, std::size_t file_count, std::uint64_t done,
                                       std::uint64_t total);

// The reading progress of one load. A call sends its percentage when it
// differs from the last one sent and at least 250 ms have passed since that
// send (since `start` before the first); a percentage held back, also by a
// clock that went backwards, is offered again by the next call.
class LoadProgressReporter {
public:
    using Send = std::function<void(LoadProgress)>;
    LoadProgressReporter(Send send, std::size_t file_count, SteadyTime start);

    // `done` of `total` bytes or chunks of file `file_index` are read at `now`.
    void report(std::size_t file_index, std::uint64_t done, std::uint64_t total, SteadyTime now);
    // The percentage shown with the frames read up to that position.
    [[nodiscard]] std::uint64_t snapshot_percent_at(std::size_t file_index, std::uint64_t done, std::uint64_t total) const {
        return snapshot_reading_percent(file_index, file_count_, done, total);
    }

private:
    Send send_;
    std::size_t file_count_;
    std::uint64_t last_percent_ = 0;
    SteadyTime last_sent_;
};

// The thread body of one load; consumes the request.
void run_log_load(LogLoadRequest request);

}  // namespace narvo
