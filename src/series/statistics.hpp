#pragma once

// Signal statistics of a frame list: for every DBC signal that occurs, the
// smallest, the largest and the last decoded physical value. Shared by the
// command line's stats report and the window's log loading.
//
// The values are read out of the frames by the signal sampler
// (series/sampler.hpp): each frame under the message of its identifier and
// format, and only the signals that the multiplexing rule selects in it.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"

namespace narvo {

// (bus, frame identifier as stored, signal name); ordered by bus, then
// identifier, then name byte by byte.
struct SignalStatsKey {
    BusNumber bus = 0;
    std::uint32_t id = 0;
    std::string signal;
    friend auto operator<=>(const SignalStatsKey& a, const SignalStatsKey& b) {
        return std::tie(a.bus, a.id, a.signal) <=> std::tie(b.bus, b.id, b.signal);
    }
    friend bool operator==(const SignalStatsKey&, const SignalStatsKey&) = default;
};

// Every decoded value counts, an infinite one too; a NaN never moves a bound
// that a number set (a first NaN stays the bound).
struct SignalRange {
    double min = 0.0;
    double max = 0.0;
    double last = 0.0;
    friend bool operator==(const SignalRange&, const SignalRange&) = default;
};

using SignalStatsMap = std::map<SignalStatsKey, SignalRange>;

// Adds frames one at a time. The message of each (bus, identifier) the
// databases name is looked up once and its signals' ranges are kept side by
// side, so a frame costs one hash look-up and one decode per signal; a frame
// of an identifier no database names costs a look-up in its database and
// keeps nothing. The DBC map must outlive it.
class SignalStatsAccumulator {
public:
    explicit SignalStatsAccumulator(const DbcDatabaseMap& databases) : databases_(databases) {}

    // Nothing happens for a frame whose bus has no database, whose identifier
    // (low 29 bits) names no message, or whose message has no signals.
    void add(const CanFrame& frame);
    // The statistics gathered so far.
    [[nodiscard]] SignalStatsMap result() const;

private:
    struct MessageStats {
        const Message* message = nullptr;
        const DbcDatabase* database = nullptr;  // the database `message` belongs to
        BusNumber bus = 0;
        std::uint32_t id = 0;
        std::vector<SignalRange> ranges;  // by signal position
        std::vector<bool> seen;
    };
    const DbcDatabaseMap& databases_;
    std::unordered_map<std::uint64_t, MessageStats> messages_;
};

// Widens `earlier` by the values of `later`, which came after them; the last value is the later one's.
void join_signal_range(SignalRange& earlier, const SignalRange& later);
// The statistics of frames followed by more frames: `later`'s joined into `earlier`.
void merge_signal_stats(SignalStatsMap& earlier, const SignalStatsMap& later);

// The statistics of a whole frame list.
SignalStatsMap compute_signal_stats(std::span<const CanFrame> frames, const DbcDatabaseMap& databases);

}  // namespace narvo
