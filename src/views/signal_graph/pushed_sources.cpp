/*
 * Keeps the series of pushed sources up to date and prepares them for drawing; sources that hold a
 * SignalKey are passed over. take_pushed_samples has to run before refresh_pushed_drawing_buffers,
 * which reduces the points taken so far to the window shown, and plotted_pushed_sources then joins
 * labels, colour and series. The three meet in the store, where a series is looked up by its
 * source, while colours are looked up by the key from graph_signal_key_of_source.
 */
#include "views/signal_graph/pushed_sources.hpp"
#include "views/signal_graph/time_scale.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "series/sampler.hpp"
#include "views/signal_graph/model.hpp"

namespace narvo {

namespace {

// A pushed series longer than this keeps only its newest kKeptPushedPoints.
constexpr std::size_t kMaxPushedPoints = 1'100'000;
// Lower than the limit that triggers the cut, so that the copy is made once in a while and not for
// each new sample.
constexpr std::size_t kKeptPushedPoints = 1'000'000;

// The parts are hashed as one run of bytes, so {"ab", "c"} and {"a", "bc"} give the same number.
// The keys still differ through their text, "XCP::ab::c" and "XCP::a::bc".
std::uint32_t fnv1a(std::initializer_list<std::string_view> parts) {
    std::uint32_t hash = 2166136261U;
    for (std::string_view part : parts) {
        for (const char c : part) {
            hash ^= static_cast<std::uint8_t>(c);
            hash *= 16777619U;
        }
    }
    return hash;
}

double sample_number(const SampleValue& value) {
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

void take_samples(GraphSeries& entry, const SourceSampleQueue& queue) {
    const std::uint64_t oldest = queue.first_number();
    const std::uint64_t total = queue.total_count();
    // recorded_frame_count is the number of the next sample to read. Outside the queue's span the
    // series starts over, for instance at 200 when a restarted queue has counted only 10. This
    // also keeps n - oldest below from wrapping.
    if (entry.recorded_frame_count < oldest || entry.recorded_frame_count > total) {
        entry.recorded_frame_count = oldest;
        entry.points = std::make_shared<GraphPoints>();
        entry.value_range.reset();
        entry.summary.reset();
        ++entry.generation;
    }
    GraphPoints added;
    for (std::uint64_t n = entry.recorded_frame_count; n < total; ++n) {
        const StoredSample sample = queue[static_cast<std::size_t>(n - oldest)];
        const double value = sample_number(sample.value);
        const double t = static_cast<double>(sample.timestamp_us) / kMicrosPerSecond;
        if (adds_point(value)) added.emplace_back(t, value);
        // The range and the generation take in each sample read, even one that adds_point keeps
        // out of the points.
        widen_value_range(entry.value_range, value);
        ++entry.generation;
    }
    entry.recorded_frame_count = total;
    if (added.empty()) return;
    if (!append_series_points(entry.points, std::move(added))) entry.summary.reset();
    if (entry.points->size() > kMaxPushedPoints) {
        // The copy is finished before the pointer is replaced, since the assignment may free the
        // vector that the iterators lead into.
        GraphPoints kept(entry.points->end() - static_cast<std::ptrdiff_t>(kKeptPushedPoints), entry.points->end());
        entry.points = std::make_shared<GraphPoints>(std::move(kept));
        entry.summary.reset();
    }
}

}  // namespace

SignalKey graph_signal_key_of_source(const DataSourceId& source) {
    // The last branch takes every remaining kind and needs a name member, so a new kind without
    // one fails to compile instead of getting a wrong key.
    return std::visit(
        [](const auto& id) -> SignalKey {
            using T = std::decay_t<decltype(id)>;
            if constexpr (std::is_same_v<T, SignalKey>) {
                return id;
            } else if constexpr (std::is_same_v<T, XcpVariableId>) {
                return SignalKey{kXcpGraphBus, fnv1a({id.session_id, id.variable_id}),
                                 fmt::format("XCP::{}::{}", id.session_id, id.variable_id)};
            } else {
                return SignalKey{kSystemVariableGraphBus, fnv1a({id.name}), fmt::format("SYS::{}", id.name)};
            }
        },
        source);
}

PushedSourceLabels system_variable_labels(const std::string& name) {
    // For "speed" the label is "SYS::speed", the same text as in the source's graph key, and the
    // hover text is "System Variable::speed".
    return PushedSourceLabels{
        .name = name,
        .label = fmt::format("SYS::{}", name),
        .channel_label = "Script",
        .hover_text = fmt::format("System Variable::{}", name),
        .unit = {},
        .value_kind = PlotValueKind::Float,
    };
}

void take_pushed_samples(SeriesStore& store, std::span<const GraphPushedSource> sources) {
    for (const GraphPushedSource& pushed : sources) {
        if (std::holds_alternative<SignalKey>(pushed.source)) continue;
        // Creates the series even if the source has no queue yet; it then stays without samples
        // until one exists.
        GraphSeries& entry = store[pushed.source];
        if (const SourceSampleQueue* queue = store.pushed_samples().find(pushed.source)) take_samples(entry, *queue);
    }
}

void refresh_pushed_drawing_buffers(SeriesStore& store, std::span<const GraphPushedSource> sources,
                                    std::optional<std::pair<double, double>> shown, double follow_floor,
                                    std::uint64_t target) {
    for (const GraphPushedSource& pushed : sources) {
        if (std::holds_alternative<SignalKey>(pushed.source)) continue;
        // A pushed series is drawn anew on any change of its window.
        if (GraphSeries* entry = store.find(pushed.source)) refresh_drawing_buffer(*entry, shown, follow_floor, target, 0.0);
    }
}

std::vector<SignalKey> pushed_graph_keys(std::span<const GraphPushedSource> sources) {
    std::vector<SignalKey> keys;
    for (const GraphPushedSource& pushed : sources) {
        // Keys follow the list order, and a source listed twice gives its key twice.
        if (!std::holds_alternative<SignalKey>(pushed.source)) keys.push_back(graph_signal_key_of_source(pushed.source));
    }
    return keys;
}

std::vector<PlottedSignal> plotted_pushed_sources(std::span<const GraphPushedSource> sources, const SeriesStore& store,
                                                  const SignalColorMap& colors, std::optional<double> reference_time) {
    std::vector<PlottedSignal> out;
    for (const GraphPushedSource& pushed : sources) {
        // A source without labels is not drawn, but take_pushed_samples still reads its queue, so
        // its points are there once labels are known.
        if (std::holds_alternative<SignalKey>(pushed.source) || !pushed.labels) continue;
        PlottedSignal s;
        s.key = graph_signal_key_of_source(pushed.source);
        s.name = pushed.labels->name;
        s.label = pushed.labels->label;
        s.channel_label = pushed.labels->channel_label;
        s.hover_text = pushed.labels->hover_text;
        s.unit = pushed.labels->unit;
        s.value_kind = pushed.labels->value_kind;
        // Without an entry in the map the signal keeps the default colour of PlottedSignal.
        if (const auto color = colors.find(s.key); color != colors.end()) s.color = color->second;
        attach_series(s, store.find(pushed.source), reference_time);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace narvo
