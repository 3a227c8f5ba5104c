/*
 * Gathers the least, greatest and last value of each signal over a run of frames. `add` looks up
 * the message on the first frame of a bus, id and frame kind, and keeps the answer for later
 * frames. It then decodes the signals active in the payload, and `result` turns the gathered
 * ranges into a map keyed by bus, id and signal name.
 */
#include "dbc/statistics.hpp"

#include "dbc/codec.hpp"

namespace narvo {

void SignalStatsAccumulator::add(const CanFrame& frame) {
    // Standard and extended frames of one identifier belong to different messages.
    const std::uint64_t key = (std::uint64_t{frame.bus} << 33) | frame_key(frame.id, frame.is_extended);
    // An entry is made even when no message is found, so that later frames of that id skip the
    // lookup and return early.
    auto [entry, inserted] = messages_.try_emplace(key);
    MessageStats& stats = entry->second;
    if (inserted) {
        stats.bus = frame.bus;
        stats.id = frame.id;
        const auto database = databases_.find(frame.bus);
        if (database != databases_.end() && database->second && !database->second->message_index.empty()) {
            const Message* message = database->second->message_for_frame(frame.id & kFrameIdMask, frame.is_extended);
            if (message && !message->signals.empty()) {
                // Both are plain pointers into the database, which must outlive these entries.
                // `ranges` and `seen` run parallel to the message's signals, one slot for each
                // index.
                stats.message = message;
                stats.database = database->second.get();
                stats.ranges.resize(message->signals.size());
                stats.seen.resize(message->signals.size());
            }
        }
    }
    if (!stats.message) return;
    const std::span<const std::uint8_t> payload = frame.data();
    const auto& signals = stats.message->signals;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        // An inactive signal keeps its earlier range, including its last value.
        if (!stats.database->signal_active(payload, *stats.message, signals[i])) continue;
        const double value = decode_signal(payload, signals[i]);
        SignalRange& range = stats.ranges[i];
        // The first value sets all three fields, as a range that starts at zero would give a false
        // least or greatest value.
        if (!stats.seen[i]) {
            range = {value, value, value};
            stats.seen[i] = true;
            continue;
        }
        if (range.min > value) range.min = value;
        if (value > range.max) range.max = value;
        range.last = value;
    }
}

SignalStatsMap SignalStatsAccumulator::result() const {
    SignalStatsMap result;
    for (const auto& [key, stats] : messages_) {
        if (!stats.message) continue;
        for (std::size_t i = 0; i < stats.ranges.size(); ++i) {
            // A signal that was not active in any frame has no range and gets no entry.
            if (!stats.seen[i]) continue;
            SignalStatsKey signal_key{stats.bus, stats.id, stats.message->signals[i].name};
            // Two signals of one message with one name: the later one's values
            // join the earlier's, as a map keyed by name would have it.
            auto [entry, inserted] = result.try_emplace(std::move(signal_key), stats.ranges[i]);
            if (!inserted) {
                SignalRange& range = entry->second;
                if (range.min > stats.ranges[i].min) range.min = stats.ranges[i].min;
                if (stats.ranges[i].max > range.max) range.max = stats.ranges[i].max;
                range.last = stats.ranges[i].last;
            }
        }
    }
    return result;
}

// The frames are taken in the order of the span, which decides what counts as the last value.
SignalStatsMap compute_signal_stats(std::span<const CanFrame> frames, const DbcDatabaseMap& databases) {
    SignalStatsAccumulator accumulator(databases);
    for (const CanFrame& frame : frames) accumulator.add(frame);
    return accumulator.result();
}

}  // namespace narvo
