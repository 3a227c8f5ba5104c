#pragma once

// Live growth of the plotted signal series: every released batch appends the
// decoded points of the plotted DBC signals to their cached series, without
// rebuilding the series from the frame list. Decoding goes through the shared
// signal codec, multiplexing included.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "measure/series_points.hpp"

namespace narvo {

// One DBC signal on one bus.
struct SignalKey {
    BusNumber bus = 1;
    std::uint32_t message_id = 0;
    std::string signal_name;

    friend bool operator==(const SignalKey&, const SignalKey&) = default;
};

struct SignalKeyHasher {
    std::size_t operator()(const SignalKey& key) const noexcept;
};

using SignalKeySet = std::unordered_set<SignalKey, SignalKeyHasher>;

// The cached series of one plotted signal (the part that live growth touches).
struct GraphSeriesCacheEntry {
    // Copy-on-write: a view holding the pointer keeps its points unchanged.
    SharedGraphPoints points = std::make_shared<GraphPoints>();
    std::optional<std::pair<double, double>> x_fit_range;
    std::optional<std::pair<double, double>> value_range;
    std::vector<std::pair<double, double>> covered_spans;  // seconds, sorted, disjoint
    std::uint64_t recorded_frame_count = 0;  // length of the frame list the points are up to date with
    std::uint64_t generation = 0;  // counts changes of `points`
    // Block minima and maxima of `points` for the reduction; reset whenever
    // `points` change other than by points added at the end.
    SeriesSummary summary;
    // The reduced copy the plot draws, built for `drawn_window` at `drawing_generation`.
    GraphPoints drawing;
    std::optional<std::pair<double, double>> drawn_window;
    std::uint64_t drawing_generation = 0;

    // Whether `drawing` still matches the points and the window asked for.
    [[nodiscard]] bool drawing_current_for(std::pair<double, double> window) const {
        return drawn_window == window && drawing_generation == generation;
    }
};

using GraphSeriesCache = std::unordered_map<SignalKey, GraphSeriesCacheEntry, SignalKeyHasher>;

// A plotted signal bound to its message.
struct SignalRef {
    SignalKey key;
    std::shared_ptr<const DbcDatabase> database;  // keeps `message` alive
    const Message* message = nullptr;
    const Signal* signal = nullptr;
};

struct BusMessageHasher {
    std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& key) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(key.first) << 32) | key.second);
    }
};
// (bus, message id as plotted) -> its plotted signals.
using SignalIndex = std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::vector<SignalRef>, BusMessageHasher>;

// The decode plan of the plotted signals: signals whose bus has no DBC, whose
// message or name is unknown are left out; each signal appears once.
SignalIndex build_plotted_signal_index(std::span<const SignalKey> plotted, const DbcDatabaseMap& databases);

// Extends the cached series of the wanted plotted signals with the batch.
// Every frame widens the batch's time span; a frame of a plotted message adds
// a point per active signal (an infinite value is left out, NaN kept). Each
// touched series gets the batch's span merged into its covered spans and,
// with `set_frame_count`, `frame_count` as its recorded frame count.
void extend_live_graph_series(GraphSeriesCache& cache, std::span<const SignalKey> plotted,
                              const DbcDatabaseMap& databases, std::span<const CanFrame> batch,
                              const SignalKeySet& wanted, bool set_frame_count, std::uint64_t frame_count);

// Adds (start, end) to sorted, disjoint spans, joining every span that lies
// within a microsecond of it.
void merge_covered_range(std::vector<std::pair<double, double>>& spans, std::pair<double, double> span);

}  // namespace narvo
