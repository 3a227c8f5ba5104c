/*
 * Answers the commands that read the frame list: counts per identifier, filtered frame rows, and
 * the frame a time jump should land on. Each makes one full pass over the snapshot in the context
 * and does not rely on the frames being sorted by time. Identifiers are compared and reported
 * under the 29-bit mask. Limits shorten the rows, not the scan, so the counts cover the whole
 * list.
 */
#include <algorithm>
#include <unordered_map>

#include "command/commands.hpp"

namespace narvo {
namespace {

bool direction_matches(std::optional<FrameDirection> direction, const CanFrame& frame) {
    // Compares two yes/no answers: asking for Tx makes the left side false, which fits frames
    // whose is_rx is false.
    return !direction || (*direction == FrameDirection::Rx) == frame.is_rx;
}

bool bus_matches(std::optional<std::int32_t> bus, const CanFrame& frame) {
    return !bus || static_cast<std::int64_t>(*bus) == static_cast<std::int64_t>(frame.bus);
}

FrameRow frame_row(const CanFrame& frame, bool redact) {
    FrameRow row;
    // Redaction leaves the payload text at its default, but the length, time and identifier are
    // still filled in below.
    if (!redact) row.data_hex = frame.data_hex();
    row.timestamp_us = frame.timestamp_us;
    row.data_len = frame.data().size();
    row.bus = frame.bus;
    row.id = frame.id & kFrameIdMask;
    row.is_rx = frame.is_rx;
    row.is_error = frame.is_error;
    return row;
}

}  // namespace

bool FrameQuery::matches(const CanFrame& frame) const noexcept {
    if (start_us && frame.timestamp_us < *start_us) return false;
    if (end_us && frame.timestamp_us > *end_us) return false;
    if (bus && frame.bus != *bus) return false;
    // The exclusive or leaves the bits that differ, and the mask drops those above the identifier:
    // 0x80000123 and 0x123 differ in the top bit alone, so they match.
    if (id && ((frame.id ^ *id) & kFrameIdMask) != 0) return false;
    return direction_matches(direction, frame);
}

outcome::LogIds run_log_ids(const CommandContext& context, const cmd::LogIds& command) {
    std::unordered_map<BusMessage, std::uint64_t, BusMessageHasher> counts;
    const FrameList& frames = context.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames[i];
        if (!bus_matches(command.bus, frame) || !direction_matches(command.direction, frame)) continue;
        if (command.id && ((frame.id ^ *command.id) & kFrameIdMask) != 0) continue;
        ++counts[{frame.bus, frame.id & kFrameIdMask}];
    }
    outcome::LogIds result;
    for (const auto& [key, count] : counts) result.rows.push_back({count, key.first, key.second});
    std::sort(result.rows.begin(), result.rows.end(), [](const IdCountRow& a, const IdCountRow& b) {
        if (a.count != b.count) return a.count > b.count;
        return std::tie(a.bus, a.id) < std::tie(b.bus, b.id);
    });
    // Cut after sorting, so the most frequent identifiers are the ones kept. The size test matters
    // because resize would otherwise pad a short list with empty rows.
    if (result.rows.size() > command.limit) result.rows.resize(command.limit);
    return result;
}

outcome::LogFrames run_log_frames(const CommandContext& context, const cmd::LogFrames& command) {
    FrameQuery query;
    query.start_us = command.start_us;
    query.end_us = command.end_us;
    // A negative bus wraps to a large number here, which does no harm since the check below
    // returns before the query is used.
    if (command.bus) query.bus = static_cast<std::uint32_t>(*command.bus);
    query.id = command.id;
    query.limit = command.limit;
    query.redact = command.redact;
    query.order_last = command.order_last;
    query.direction = command.direction;
    if (command.bus && *command.bus < 0) return {};  // no frame is on a negative bus

    outcome::LogFrames result;
    const FrameList& frames = context.frames;
    const std::size_t count = frames.size();
    for (std::size_t step = 0; step < count; ++step) {
        // With order_last the walk starts at the end: of 5 frames, step 0 reads index 4.
        const CanFrame& frame = frames[query.order_last ? count - 1 - step : step];
        if (!query.matches(frame)) continue;
        ++result.matched;
        // No early exit once the rows are full, because matched has to count the remaining hits as
        // well.
        if (result.rows.size() < query.limit) result.rows.push_back(frame_row(frame, query.redact));
    }
    // Puts the rows back into list order: the last two of five frames are collected as 4, 3 and
    // returned as 3, 4.
    if (query.order_last) std::reverse(result.rows.begin(), result.rows.end());
    return result;
}

outcome::LogGo run_log_go(const CommandContext& context, const cmd::LogGo& command) {
    outcome::LogGo result{std::nullopt, std::nullopt, command.time_prefix, command.start_us, command.end_us};
    const FrameList& frames = context.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::uint64_t time = frames[i].timestamp_us;
        // The end is exclusive here, unlike the inclusive end of FrameQuery.
        if (time < command.start_us || time >= command.end_us) continue;
        // Keeps the earliest time, and among equal times the frame that comes first in the list.
        // If no frame falls in the range, index and time both stay absent.
        if (result.timestamp_us && *result.timestamp_us <= time) continue;
        result.frame_index = i;
        result.timestamp_us = time;
    }
    return result;
}

}  // namespace narvo
