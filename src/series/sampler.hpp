#pragma once

// Frames to signal points: the one place where DBC signal values are read out
// of frames, for the graph's series (live, from the frame list, from disk
// ranges), the signal statistics (the window's and the command line's), the
// signal popup, the scripts' frame context, the "@" signal commands and the
// App Builder's signal bindings.
//
// The rules, each in one function here:
// - Message lookup: a frame belongs to the message with its identifier (low
//   29 bits) and its format, standard or extended (`frame_message`); a plotted
//   signal names its message by bus and 29-bit identifier, and takes frames of
//   that message's format only.
// - Multiplexing: a signal carries a value in a frame when the database's
//   multiplexing rule selects it (SG_MUL_VAL_ ranges and nested switches
//   included); the value comes from the signal codec (`sample_signal`). A
//   stored copy of a signal read without its database follows the switches
//   the copy keeps (`sample_lone_signal`).
// - Non-finite values: a plotted series leaves an infinite value out and keeps
//   a NaN as a value-less point (`adds_point`).
// - Value range: only finite values widen it; a NaN bound counts as missing
//   (`widen_value_range`).

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "can/bus_message.hpp"
#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "series/points.hpp"
#include "series/source_id.hpp"

namespace narvo {

using ValueRange = std::pair<double, double>;

// Whether a frame has the extended format: its extended flag is set, or its
// identifier (low 29 bits) exceeds 11 bits.
inline bool frame_is_extended(const CanFrame& frame) {
    return (frame_key(frame.id, frame.is_extended) >> 32) != 0;
}

// A message on a bus as frames meet it: the bus, the 29-bit identifier and
// the format. A frame and a message with equal keys are of one message.
inline std::uint64_t bus_frame_key(BusNumber bus, std::uint32_t id, bool extended) {
    return (std::uint64_t{bus} << 33) | frame_key(id, extended);
}
inline std::uint64_t bus_frame_key(const CanFrame& frame) { return bus_frame_key(frame.bus, frame.id, frame.is_extended); }
inline std::uint64_t bus_frame_key(BusNumber bus, const Message& message) {
    return bus_frame_key(bus, message.message_id.value, message_is_extended(message.message_id.value));
}

// The message of a frame in its bus's database, or nullptr.
const Message* frame_message(const DbcDatabase& database, const CanFrame& frame);

// The value a frame carries for a signal of `message`: none when the frame has
// not the message's format or the multiplexing rule leaves the signal out.
std::optional<double> sample_signal(const DbcDatabase& database, const Message& message, const Signal& signal,
                                    const CanFrame& frame);

// Calls take(position, signal, value) for every signal of `message` that the
// frame carries, in the message's order.
template <typename Take>
void sample_message(const DbcDatabase& database, const Message& message, const CanFrame& frame, Take&& take) {
    for (std::size_t i = 0; i < message.signals.size(); ++i) {
        if (const auto value = sample_signal(database, message, message.signals[i], frame)) {
            take(i, message.signals[i], *value);
        }
    }
}

// The value of a signal known apart from any database, from a stored copy of
// its decoding: with no message there is no format to ask, so any frame may
// carry it; a multiplexed signal's copy keeps its switches, and a frame
// carries the signal when each holds one of its values (the multiplexing rule
// above, as the database decided it when the copy was taken). A copy without
// switches is in every frame.
std::optional<double> sample_lone_signal(const GuiSignalSnapshot& snapshot, const CanFrame& frame);

// Whether a sampled value becomes a point of a plotted series.
inline bool adds_point(double value) { return !std::isinf(value); }

// Widens `range` by a finite value (a NaN bound gives way to it); other values leave it.
void widen_value_range(std::optional<ValueRange>& range, double value);

// A plotted DBC signal resolved in its bus's database.
struct SampledSignal {
    SignalKey key;
    std::shared_ptr<const DbcDatabase> database;  // keeps `message` and `signal` alive
    const Message* message = nullptr;
    const Signal* signal = nullptr;
};

// The points that frames gave one signal, in frame order, and the range of
// their finite values.
struct SampledSeries {
    GraphPoints points;
    std::optional<ValueRange> value_range;

    // Adds one sampled value at `seconds` under the non-finite rule.
    void add(double seconds, double value);
};
using SampledSeriesMap = std::unordered_map<SignalKey, SampledSeries, SignalKeyHasher>;

// The plotted DBC signals resolved once, looked up per frame by (bus, identifier).
class SignalSampler {
public:
    SignalSampler() = default;
    // A signal whose bus has no database, or whose message or name the
    // database does not know, is left out; each signal is taken once.
    SignalSampler(std::span<const SignalKey> signals, const DbcDatabaseMap& databases);
    // The DBC signals among `sources`, as above.
    SignalSampler(std::span<const DataSourceId> sources, const DbcDatabaseMap& databases);

    [[nodiscard]] bool empty() const noexcept { return index_.empty(); }
    [[nodiscard]] const SampledSignal* find(const SignalKey& key) const;
    // Leaves out every signal not in `keys`.
    void keep_only(const SignalKeySet& keys);
    // An empty series for every signal.
    [[nodiscard]] SampledSeriesMap empty_series() const;

    // Calls take(signal, value) for every signal the frame carries.
    template <typename Take>
    void sample(const CanFrame& frame, Take&& take) const {
        const auto found = index_.find({frame.bus, frame.id});
        if (found == index_.end()) return;
        for (const SampledSignal& sampled : found->second) {
            if (const auto value = sample_signal(*sampled.database, *sampled.message, *sampled.signal, frame)) {
                take(sampled, *value);
            }
        }
    }

    // Adds the frame's values at `seconds` to the series of their signals.
    void sample_into(const CanFrame& frame, double seconds, SampledSeriesMap& series) const;

private:
    void add(const SignalKey& key, const DbcDatabaseMap& databases);

    // (bus, message identifier as plotted) -> its signals.
    std::unordered_map<BusMessage, std::vector<SampledSignal>, BusMessageHasher> index_;
};

}  // namespace narvo
