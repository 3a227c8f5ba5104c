#pragma once

// Signal statistics over a snapshot of the window's frame list, on a worker
// thread: used when the window holds frames its statistics do not cover (a
// DBC loaded after the log, or frames a measurement added). Reports progress
// and the finished map of the frames it was asked to cover.

#include <cstdint>
#include <variant>

#include "base/channel.hpp"
#include "measure/frame_list.hpp"
#include "series/statistics.hpp"

namespace narvo {

struct SignalStatsProgress {
    std::uint64_t generation = 0;
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
};

struct SignalStatsDone {
    // The statistics of frames [first, frame_count) of the snapshot.
    SignalStatsMap statistics;
    std::uint64_t generation = 0;
    std::uint64_t first = 0;
    std::uint64_t frame_count = 0;  // the snapshot's length
};

using SignalStatsMessage = std::variant<SignalStatsProgress, SignalStatsDone>;

struct SignalStatsWorkerInput {
    Sender<SignalStatsMessage> sender;
    FrameList frames;  // a snapshot: it never changes under the worker
    DbcDatabaseMap databases;
    std::uint64_t generation = 0;
    // The frames before this position are covered already.
    std::uint64_t first = 0;
};

// The thread body: progress after every 50,000 frames, at the end, and at
// least every 150 ms; stops early once the window no longer listens; ends
// with Done.
void run_signal_stats_worker(SignalStatsWorkerInput input);

}  // namespace narvo
