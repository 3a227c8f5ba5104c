#pragma once

// The read-only view of the window's data that commands run against, built
// once per run, and the frame filter of log.frames.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "can/bus_message.hpp"
#include "dbc/database.hpp"
#include "measure/frame_list.hpp"
#include "series/source_id.hpp"
#include "series/statistics.hpp"
#include "command/local_command.hpp"

namespace narvo {

using SeenMessageSet = std::unordered_set<BusMessage, BusMessageHasher>;

// `frames` is a snapshot (sharing the window's blocks); the statistics and the
// seen pairs are borrowed for the duration of one run.
struct CommandContext {
    FrameList frames;
    DbcDatabaseMap dbcs;
    const SignalStatsMap& signal_stats;
    std::vector<SignalKey> selected_signals;  // every Signal Graph's list in instance order, duplicates dropped
    const SeenMessageSet& seen_ids;          // (bus, 29-bit id)
    std::uint64_t error_frame_count = 0;
    bool is_logging = false;
};

struct FrameQuery {
    std::optional<std::uint64_t> start_us;  // inclusive
    std::optional<std::uint64_t> end_us;    // inclusive
    std::optional<std::uint32_t> bus;
    std::optional<std::uint32_t> id;        // compared under the 29-bit mask
    std::uint64_t limit = 50;
    bool redact = false;
    bool order_last = false;
    std::optional<FrameDirection> direction;

    [[nodiscard]] bool matches(const CanFrame& frame) const noexcept;
};

}  // namespace narvo
