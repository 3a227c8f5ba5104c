#include "series/statistics.hpp"

#include "series/sampler.hpp"

namespace narvo {

void SignalStatsAccumulator::add(const CanFrame& frame) {
    // Standard and extended frames of one identifier belong to different messages.
    const std::uint64_t key = bus_frame_key(frame);
    auto entry = messages_.find(key);
    if (entry == messages_.end()) {
        // Only an identifier the database names gets an entry: a log of many
        // other identifiers costs one look-up a frame and no memory.
        const auto database = databases_.find(frame.bus);
        if (database == databases_.end() || !database->second) return;
        const Message* message = frame_message(*database->second, frame);
        if (!message || message->signals.empty()) return;
        entry = messages_.try_emplace(key).first;
        MessageStats& added = entry->second;
        added.bus = frame.bus;
        added.id = frame.id;
        added.message = message;
        added.database = database->second.get();
        added.ranges.resize(message->signals.size());
        added.seen.resize(message->signals.size());
    }
    MessageStats& stats = entry->second;
    sample_message(*stats.database, *stats.message, frame, [&](std::size_t i, const Signal&, double value) {
        SignalRange& range = stats.ranges[i];
        if (!stats.seen[i]) {
            range = {value, value, value};
            stats.seen[i] = true;
            return;
        }
        if (range.min > value) range.min = value;
        if (value > range.max) range.max = value;
        range.last = value;
    });
}

SignalStatsMap SignalStatsAccumulator::result() const {
    SignalStatsMap result;
    for (const auto& [key, stats] : messages_) {
        for (std::size_t i = 0; i < stats.ranges.size(); ++i) {
            if (!stats.seen[i]) continue;
            SignalStatsKey signal_key{stats.bus, stats.id, stats.message->signals[i].name};
            // Two signals of one message with one name: the later one's values
            // join the earlier's, as a map keyed by name would have it.
            auto [entry, inserted] = result.try_emplace(std::move(signal_key), stats.ranges[i]);
            if (!inserted) join_signal_range(entry->second, stats.ranges[i]);
        }
    }
    return result;
}

void join_signal_range(SignalRange& earlier, const SignalRange& later) {
    if (earlier.min > later.min) earlier.min = later.min;
    if (later.max > earlier.max) earlier.max = later.max;
    earlier.last = later.last;
}

void merge_signal_stats(SignalStatsMap& earlier, const SignalStatsMap& later) {
    for (const auto& [key, range] : later) {
        auto [entry, inserted] = earlier.try_emplace(key, range);
        if (!inserted) join_signal_range(entry->second, range);
    }
}

SignalStatsMap compute_signal_stats(std::span<const CanFrame> frames, const DbcDatabaseMap& databases) {
    SignalStatsAccumulator accumulator(databases);
    for (const CanFrame& frame : frames) accumulator.add(frame);
    return accumulator.result();
}

}  // namespace narvo
