/*
 * Feeds graphs with values that arrive in sample queues, each with its own time stamp.
 * graph_signal_key_of_source gives a source the key that its series and colour are found under.
 * extend_pushed_graph_series appends the new samples to those series, and plotted_pushed_signals
 * then turns them into entries for drawing, so it shows only what was taken before. Each series
 * remembers how many samples it has consumed, which lets a call read just the newer ones.
 */
#include "views/signal_graph/pushed.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

// The gap between the two limits spares a copy of the whole series on each call: after a cut, more
// than 100,000 points have to arrive before the next one.
constexpr std::size_t kPushedPointsKept = 1'000'000;
constexpr std::size_t kPushedPointsCut = 1'100'000;

// Passing an earlier result as the start value continues the hash, as if the texts had been
// joined.
std::uint32_t fnv1a(std::string_view text, std::uint32_t hash = 2166136261u) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

double as_double(const SampleValue& value) {
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

}  // namespace

SignalKey graph_signal_key_of_source(const DataSourceId& source) {
    if (const auto* xcp = std::get_if<XcpVariableId>(&source)) {
        // Hashes the session, a zero byte and the variable, innermost call first. The zero byte
        // keeps "ab" with "c" apart from "a" with "bc"; its length is given because the view would
        // otherwise end before it.
        const std::uint32_t hash = fnv1a(xcp->variable_id, fnv1a(std::string_view("\0", 1), fnv1a(xcp->session_id)));
        return SignalKey{kXcpGraphBus, hash & 0x1FFFFFFFu, fmt::format("XCP::{}::{}", xcp->session_id, xcp->variable_id)};
    }
    if (const auto* system = std::get_if<SystemVariableId>(&source)) {
        return SignalKey{kXcpGraphBus + 1, fnv1a(system->name) & 0x1FFFFFFFu, fmt::format("SYS::{}", system->name)};
    }
    // The other kinds have returned above; a kind added to the variant without a branch would make
    // std::get throw here.
    return std::get<SignalKey>(source);
}

bool extend_pushed_series(GraphSeries& series, const SourceSampleQueue& queue) {
    const std::uint64_t total = queue.total_count();
    const std::uint64_t oldest = queue.first_number();
    std::uint64_t& consumed = series.recorded_frame_count;  // counts samples here
    // The series restarts when samples it has not read are gone or the queue counts less than was
    // consumed. With 300 consumed and 500 the oldest held, 300 to 499 are lost and reading resumes
    // at 500.
    if (consumed < oldest || consumed > total) {
        consumed = oldest;
        series.points = std::make_shared<GraphPoints>();
        series.value_range.reset();
        series.summary.reset();
        ++series.generation;
    }
    if (consumed == total) return false;
    GraphPoints added;
    added.reserve(static_cast<std::size_t>(total - consumed));
    for (std::uint64_t n = consumed; n < total; ++n) {
        const StoredSample sample = queue[static_cast<std::size_t>(n - oldest)];
        const double value = as_double(sample.value);
        const double t = static_cast<double>(sample.timestamp_us) / 1e6;
        // An infinite value is dropped, while NaN becomes a point but stays out of the value
        // range.
        if (std::isinf(value) || !std::isfinite(t)) continue;
        added.emplace_back(t, value);
        if (std::isfinite(value)) {
            series.value_range = series.value_range ? ValueRange{std::min(series.value_range->first, value),
                                                                 std::max(series.value_range->second, value)}
                                                    : ValueRange{value, value};
        }
    }
    // Set before the early return, so that samples that gave no point are not read again.
    consumed = total;
    if (added.empty()) return false;
    if (!append_series_points(series.points, std::move(added))) series.summary.reset();
    if (series.points->size() > kPushedPointsCut) {
        // A new vector is built so that a PlottedSignal still sharing the old one is not changed
        // by the cut.
        auto kept = std::make_shared<GraphPoints>(series.points->end() - static_cast<std::ptrdiff_t>(kPushedPointsKept),
                                                  series.points->end());
        series.points = std::move(kept);
        series.summary.reset();
    }
    ++series.generation;
    return true;
}

void extend_pushed_graph_series(SeriesStore& store, const std::vector<PushedGraphSource>& sources) {
    for (const auto& source : sources) {
        GraphSeries& series = store[graph_signal_key_of_source(source.source)];
        if (const SourceSampleQueue* queue = store.pushed_samples().find(source.source)) (void)extend_pushed_series(series, *queue);
    }
}

std::vector<PlottedSignal> plotted_pushed_signals(const std::vector<PushedGraphSource>& sources, const SeriesStore& store,
                                                  const SignalColorMap& colors) {
    std::vector<PlottedSignal> out;
    for (const auto& source : sources) {
        if (!source.resolved) continue;
        PlottedSignal s;
        s.key = graph_signal_key_of_source(source.source);
        if (std::ranges::any_of(out, [&](const PlottedSignal& p) { return p.key == s.key; })) continue;
        s.label = source.label;
        s.channel_label = source.channel_label;
        s.hover_text = source.label;
        s.unit = source.unit;
        s.value_kind = source.value_kind;
        if (const auto color = colors.find(s.key); color != colors.end()) s.color = color->second;
        if (const GraphSeries* entry = store.find(s.key)) {
            s.points = entry->points;
            // This points into the store's entry, so the result must not outlive it.
            s.drawing = &entry->drawing;
            s.value_range = entry->value_range;
            if (!s.points->empty()) s.latest = s.points->back();
        } else {
            s.points = std::make_shared<GraphPoints>();
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace narvo
