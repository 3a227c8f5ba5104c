#pragma once

// The read-only view of the window's data that commands run against, built
// once per run, and the frame filter of log.frames.

#include <cstdint>
#include <optional>
#include <vector>

#include "can/bus_message.hpp"
#include "can/bus_message_set.hpp"
#include "dbc/database.hpp"
#include "measure/frame_list.hpp"
#include "measure/frame_store.hpp"
#include "series/source_id.hpp"
#include "series/statistics.hpp"
#include "command/local_command.hpp"

namespace narvo {

using SeenMessageSet = BusMessageSet;

// The frame figures of the window's data: app_health reports them and the top
// panel's status area shows them.
struct FrameFigures {
    std::uint64_t frames = 0;
    std::uint64_t error_frames = 0;
    friend bool operator==(const FrameFigures&, const FrameFigures&) = default;
};

// Every frame the store took in since it was started, counted per bus (those
// trimmed from the list since count too); a store without per-bus counts
// gives its list's length and its error count.
FrameFigures count_frames(const FrameStore& store);

// `frames` is a snapshot (sharing the window's blocks); the statistics and the
// seen pairs are borrowed for the duration of one run.
struct CommandContext {
    FrameList frames;
    DbcDatabaseMap dbcs;
    const SignalStatsMap& signal_stats;
    std::vector<SignalKey> selected_signals;  // what the open Signal Graphs plot, each once, in natural order
    const SeenMessageSet& seen_ids;          // (bus, 29-bit id)
    FrameFigures counted;                    // by count_frames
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
