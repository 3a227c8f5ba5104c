/*
 * Resolves plotted signals against their bus databases once, then turns each frame into points.
 * The constructors fill the index through `add`; for a frame, `sample` picks the signals under its
 * bus and identifier, `sample_signal` decides whether each has a value, and `SampledSeries::add`
 * stores it and widens the range. `sample_lone_signal` is the path that works without a database.
 */
#include "series/sampler.hpp"

#include <algorithm>

#include "dbc/codec.hpp"
#include "dbc/snapshot_signal.hpp"

namespace narvo {

const Message* frame_message(const DbcDatabase& database, const CanFrame& frame) {
    return database.message_for_frame(frame.id & kFrameIdMask, frame.is_extended);
}

std::optional<double> sample_signal(const DbcDatabase& database, const Message& message, const Signal& signal,
                                    const CanFrame& frame) {
    // The sampler's index matches on bus and identifier only, so the format has to be tested here:
    // a standard and an extended frame can share a number.
    if (!frame_fits_message(message.message_id.value, frame.id, frame.is_extended)) return std::nullopt;
    const auto payload = frame.data();
    if (!database.signal_active(payload, message, signal)) return std::nullopt;
    return decode_signal(payload, signal);
}

std::optional<double> sample_lone_signal(const GuiSignalSnapshot& snapshot, const CanFrame& frame) {
    const auto payload = frame.data();
    for (const GuiSnapshotSwitch& multiplexor : snapshot.multiplexors) {
        const std::uint64_t value = multiplexor_switch_value(payload, signal_decoded_by(multiplexor));
        const auto selects = [&](const std::array<std::uint64_t, 2>& range) { return value >= range[0] && value <= range[1]; };
        // Each switch must pass, with both range ends included: for ranges 1 to 3 and 5 to 5, a
        // value of 3 passes while 4 yields no value. A switch without ranges selects nothing.
        if (std::ranges::none_of(multiplexor.values, selects)) return std::nullopt;
    }
    return decode_signal(payload, signal_decoded_by(snapshot));
}

void widen_value_range(std::optional<ValueRange>& range, double value) {
    if (!std::isfinite(value)) return;
    if (!range) {
        range = ValueRange{value, value};
        return;
    }
    // `std::min` and `std::max` return a NaN first argument unchanged, so a NaN bound would
    // otherwise stick. For example, (NaN, 4) widened by 7 becomes (7, 7).
    range->first = std::isnan(range->first) ? value : std::min(range->first, value);
    range->second = std::isnan(range->second) ? value : std::max(range->second, value);
}

void SampledSeries::add(double seconds, double value) {
    if (!adds_point(value)) return;
    // A NaN gets this far and is stored as a point, though it leaves the range alone.
    points.emplace_back(seconds, value);
    widen_value_range(value_range, value);
}

SignalSampler::SignalSampler(std::span<const SignalKey> signals, const DbcDatabaseMap& databases) {
    if (databases.empty()) return;
    for (const SignalKey& key : signals) add(key, databases);
}

SignalSampler::SignalSampler(std::span<const DataSourceId> sources, const DbcDatabaseMap& databases) {
    if (databases.empty()) return;
    for (const DataSourceId& source : sources) {
        if (const auto* key = std::get_if<SignalKey>(&source)) add(*key, databases);
    }
}

void SignalSampler::add(const SignalKey& key, const DbcDatabaseMap& databases) {
    const auto db = databases.find(key.bus);
    if (db == databases.end() || !db->second) return;
    const Message* message = db->second->message_by_id(key.message_id & kFrameIdMask);
    if (message == nullptr) return;
    const auto signal = std::find_if(message->signals.begin(), message->signals.end(),
                                     [&](const Signal& s) { return s.name == key.signal_name; });
    if (signal == message->signals.end()) return;
    // The entry is made only once the signal is resolved, so no message is left without signals
    // and `empty()` can ask the index alone.
    auto& sampled = index_[{static_cast<std::uint32_t>(key.bus), key.message_id}];
    if (std::any_of(sampled.begin(), sampled.end(), [&](const SampledSignal& s) { return s.key == key; })) return;
    sampled.push_back(SampledSignal{key, db->second, message, &*signal});
}

const SampledSignal* SignalSampler::find(const SignalKey& key) const {
    const auto found = index_.find({static_cast<std::uint32_t>(key.bus), key.message_id});
    if (found == index_.end()) return nullptr;
    const auto sampled = std::find_if(found->second.begin(), found->second.end(),
                                      [&](const SampledSignal& s) { return s.key == key; });
    return sampled == found->second.end() ? nullptr : &*sampled;
}

void SignalSampler::keep_only(const SignalKeySet& keys) {
    for (auto it = index_.begin(); it != index_.end();) {
        std::erase_if(it->second, [&](const SampledSignal& s) { return !keys.contains(s.key); });
        // Dropping an emptied entry keeps `empty()` correct; `erase` supplies the next iterator
        // because the erased one can no longer be advanced.
        it = it->second.empty() ? index_.erase(it) : std::next(it);
    }
}

SampledSeriesMap SignalSampler::empty_series() const {
    SampledSeriesMap series;
    for (const auto& [message, sampled] : index_) {
        for (const SampledSignal& signal : sampled) series.try_emplace(signal.key);
    }
    return series;
}

void SignalSampler::sample_into(const CanFrame& frame, double seconds, SampledSeriesMap& series) const {
    // `operator[]` makes a series for a signal missing from the map, so the caller need not start
    // from `empty_series()`.
    sample(frame, [&](const SampledSignal& sampled, double value) { series[sampled.key].add(seconds, value); });
}

}  // namespace narvo
