/*
 * Turns the recorded CAN frames into plottable signal series, pass by pass, and hands the plots
 * what they draw. decode_graph_series appends new samples to the shared SeriesStore and raises
 * each series' generation; refresh_drawing_buffers compares that generation and the time window
 * with those of the last build, and cuts a reduced point list when either differs.
 * plotted_graph_signals then joins series, names and colours into entries that point into the
 * store, so it belongs after the other two within a frame. The remaining functions work on those
 * entries or on the selection and the hidden set.
 */
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/time_scale.hpp"

#include "platform/thread_cpu_time.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

// The larger of the two pads wins: a 10 s window gets 0.3 s on either side, while one shorter than
// about 33 ms gets the fixed 1 ms, so a window of zero length still has some width.
constexpr double kWindowPadShare = 0.03;
constexpr double kMinWindowPad = 0.001;

// Integer kinds need both factor and offset to be whole, since the physical value can otherwise
// have decimals: a factor of 0.5 makes an integer signal Float.
PlotValueKind value_kind_of(const Signal& signal) {
    if (signal.extended_value_type == SignalExtendedValueType::IEEEfloat32Bit ||
        signal.extended_value_type == SignalExtendedValueType::IEEEdouble64bit) {
        return PlotValueKind::Float;
    }
    const auto whole = [](double v) { return std::isfinite(v) && std::trunc(v) == v; };
    if (!whole(signal.factor) || !whole(signal.offset)) return PlotValueKind::Float;
    return signal.value_type == ValueType::Signed ? PlotValueKind::Signed : PlotValueKind::Unsigned;
}

}  // namespace

// The floor of 320 also keeps a negative width from reaching the unsigned cast. A width of 100
// gives 1280 points, 500 gives 2000, and 2500 would give 10000 and is cut to 8000.
std::uint64_t drawing_point_target(float width) {
    const auto w = static_cast<std::uint64_t>(std::max(width, 320.0F));
    return std::clamp<std::uint64_t>(4 * w, 1000, 8000);
}

GraphDecodeResult decode_graph_series(SeriesStore& store, SignalColorMap& colors,
                                      std::span<const SignalKey> selected, const DbcDatabaseMap& databases,
                                      const FrameList& frames, bool decode_allowed,
                                      std::span<const std::pair<std::uint64_t, std::uint64_t>> breaks,
                                      const DecodeClock& now) {
    const auto read_clock = [&] { return now ? now() : thread_cpu_time(); };
    const SignalSampler sampler(selected, databases);
    const std::size_t length = frames.size();
    // The scan starts at the selected series that is furthest behind; the list's length stands for
    // nothing to do.
    std::size_t scan_start = length;
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const SignalKey& key = selected[i];
        if (sampler.find(key) == nullptr) continue;
        // A colour already assigned stays; a new one follows the position in the selection and
        // wraps round at the palette's end.
        if (!colors.contains(key)) colors[key] = kGraphSignalPalette[i % kGraphPaletteSize];
        GraphSeries& entry = store[key];
        // The list may have become shorter than what the series had read. The count is cut to its
        // length so that it stays usable as an index into the frames below.
        entry.recorded_frame_count = std::min<std::uint64_t>(entry.recorded_frame_count, length);
        scan_start = std::min<std::size_t>(scan_start, entry.recorded_frame_count);
    }

    if (decode_allowed && scan_start < length) {
        const std::size_t stop = std::min(scan_start + kDecodeFramesPerPass, length);
        const auto started = read_clock();
        std::size_t end = scan_start;
        for (std::size_t index = scan_start; index < stop; ++index) {
            const CanFrame& frame = frames[index];
            end = index + 1;
            const double t = static_cast<double>(frame.timestamp_us) / kMicrosPerSecond;
            sampler.sample(frame, [&](const SampledSignal& sampled, double value) {
                GraphSeries& entry = store[sampled.key];
                // Series further ahead skip the frames they already hold. With one series at 1000
                // and a new one at 0, the scan starts at 0 and the first ignores frames 0 to 999.
                // The count stays fixed during the scan and moves only after it.
                if (entry.recorded_frame_count > index) return;
                GraphPoints added;
                const double last = entry.points->empty() ? 0.0 : entry.points->back().first;
                // A break is inserted when it lies wholly between the last point and this sample.
                // With the last point at 4.9 s, a break from 5 to 8 s and a sample at 8.1 s,
                // markers go in at 5 and 8 before the sample; the next sample finds 5 earlier than
                // the last point and does not repeat them.
                for (const auto& [from, to] : breaks) {
                    const double a = static_cast<double>(from) / kMicrosPerSecond;
                    const double b = static_cast<double>(to) / kMicrosPerSecond;
                    if (a >= last && b <= t) {
                        added.emplace_back(a, std::nan(""));
                        added.emplace_back(b, std::nan(""));
                    }
                }
                if (adds_point(value)) added.emplace_back(t, value);
                if (!append_series_points(entry.points, std::move(added))) entry.summary.reset();
                // The generation rises even if adds_point turned the value down, so the next
                // refresh rebuilds the drawing.
                ++entry.generation;
                widen_value_range(entry.value_range, value);
            });
            // The check comes after the frame is decoded and counted in `end`, so even a pass
            // whose budget is spent at once advances by one frame.
            if ((index - scan_start) % kDecodeFramesPerClockReading == 0 && read_clock() - started >= kDecodePassBudget) break;
        }
        decoded = end - scan_start;
        if (end > scan_start) {
            // Series without a sample in the scanned frames advance too, or the next pass would
            // scan the same frames again. A key selected twice is skipped the second time, as its
            // count has already reached `end`.
            for (const SignalKey& key : selected) {
                GraphSeries* found = store.find(key);
                if (found == nullptr || found->recorded_frame_count >= end) continue;
                GraphSeries& entry = *found;
                // The covered range begins at the first frame new to this series, so it must be
                // merged before the count is overwritten.
                merge_covered_range(entry.covered_spans,
                                    {static_cast<double>(frames[entry.recorded_frame_count].timestamp_us) / kMicrosPerSecond,
                                     static_cast<double>(frames[end - 1].timestamp_us) / kMicrosPerSecond});
                entry.recorded_frame_count = end;
            }
        }
    }

    GraphDecodeResult result;
    result.frames_decoded = decoded;
    // Checked even when decoding was not allowed, so the caller still learns that frames are
    // waiting.
    for (const SignalKey& key : selected) {
        const GraphSeries* found = store.find(key);
        if (found != nullptr && found->recorded_frame_count < length) result.pending = true;
    }
    return result;
}

std::optional<TimeRange> drawing_window(std::optional<TimeRange> shown, const GraphPoints& points, double follow_floor) {
    double a = 0.0;
    double b = 0.0;
    if (shown) {
        std::tie(a, b) = *shown;
    } else {
        if (points.empty()) return std::nullopt;
        a = points.front().first;
        b = points.back().first;
    }
    // The ends may come in either order, and a NaN end takes the value of the other. Only when
    // both are NaN does `lo` remain NaN, and there is no window.
    double lo = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
    double hi = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
    if (std::isnan(lo)) return std::nullopt;
    // The floor applies before the padding, so the padded start may lie before it: 10 to 20 s with
    // a floor of 12 becomes 12 to 20, then 11.76 to 20.24. A floor past the end pulls the end
    // along, leaving an empty span that the minimum pad widens.
    lo = std::max(lo, follow_floor);
    hi = std::max(hi, lo);
    const double pad = std::max((hi - lo) * kWindowPadShare, kMinWindowPad);
    return TimeRange{std::max(lo - pad, 0.0), hi + pad};
}

void refresh_drawing_buffer(GraphSeries& entry, std::optional<TimeRange> shown, double follow_floor, std::uint64_t target,
                            double window_tolerance) {
    const auto window = drawing_window(shown, *entry.points, follow_floor);
    // Without a window the previous drawing stays as it is.
    if (!window) return;
    // The comparison is with the window of the last build, not of the last call, so small shifts
    // add up: at a tolerance of 1 µs, steps of 0.4 µs rebuild on the third.
    const bool same_window = entry.drawn_window &&
                             std::abs(entry.drawn_window->first - window->first) <= window_tolerance &&
                             std::abs(entry.drawn_window->second - window->second) <= window_tolerance;
    if (same_window && entry.drawing_generation == entry.generation) return;
    // The summary has to catch up with the points first, because the reduction on the next line
    // reads it.
    entry.summary.update(*entry.points);
    entry.drawing = series_points_in_window(*entry.points, window->first, window->second, target, &entry.summary);
    entry.drawn_window = window;
    entry.drawing_generation = entry.generation;
}

void refresh_drawing_buffers(SeriesStore& store, std::span<const SignalKey> selected,
                             std::optional<TimeRange> shown, double follow_floor, std::uint64_t target) {
    for (const SignalKey& key : selected) {
        if (GraphSeries* found = store.find(key)) {
            refresh_drawing_buffer(*found, shown, follow_floor, target, kDecodedWindowTolerance);
        }
    }
}

void attach_series(PlottedSignal& s, const GraphSeries* entry, std::optional<double> reference_time) {
    if (entry == nullptr) {
        // An empty list rather than null lets readers of `points` dereference it without a series.
        s.points = std::make_shared<GraphPoints>();
        return;
    }
    s.points = entry->points;
    // This is a plain pointer into the store's entry, so the plotted signal must not be used once
    // that entry is gone.
    s.drawing = &entry->drawing;
    s.value_range = entry->value_range;
    if (!s.points->empty()) s.latest = s.points->back();
    if (reference_time && std::isfinite(*reference_time) && !s.points->empty()) {
        // Finds the last point at or before the reference time, which relies on points in
        // ascending time. With points at 1, 2 and 3 s, 2.5 takes the value at 2, while 0.5 has no
        // earlier point and leaves the value unset. So does a NaN gap marker, rather than carrying
        // a value across the gap.
        const auto after = std::upper_bound(s.points->begin(), s.points->end(), *reference_time,
                                            [](double t, const GraphPoint& p) { return t < p.first; });
        if (after != s.points->begin() && std::isfinite(std::prev(after)->second)) s.value_at_time = std::prev(after)->second;
    }
}

std::vector<PlottedSignal> plotted_graph_signals(std::span<const SignalKey> selected, const DbcDatabaseMap& databases,
                                                 const BusAliasMap& bus_aliases,
                                                 const SeriesStore& store, const SignalColorMap& colors,
                                                 std::optional<double> reference_time) {
    std::vector<PlottedSignal> out;
    const SignalSampler sampler(selected, databases);
    SignalKeySet listed;
    for (const SignalKey& key : selected) {
        const SampledSignal* ref = sampler.find(key);
        // Unresolved keys and repeats are left out, so the result can be shorter than the
        // selection and its indices need not match.
        if (ref == nullptr || !listed.insert(key).second) continue;
        PlottedSignal s;
        s.key = key;
        s.name = key.signal_name;
        s.label = fmt::format("{}::{}", ref->message->message_name, ref->signal->name);
        const auto alias = bus_aliases.find(key.bus);
        // An alias that exists but is empty counts as none and falls back to the bus number.
        s.channel_label = alias != bus_aliases.end() && !alias->second.empty() ? alias->second : fmt::format("Bus {}", stored_bus(key.bus));
        s.hover_text = fmt::format("{} [{}]", s.label, s.channel_label);
        s.unit = ref->signal->unit;
        s.value_descriptions = ref->database->value_description_text(key.message_id & kFrameIdMask, key.signal_name);
        s.value_kind = value_kind_of(*ref->signal);
        if (const auto color = colors.find(key); color != colors.end()) s.color = color->second;
        attach_series(s, store.find(key), reference_time);
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<double> newest_frame_time(const FrameList& frames) {
    if (frames.empty()) return std::nullopt;
    return static_cast<double>(frames.back().timestamp_us) / kMicrosPerSecond;
}

std::optional<TimeRange> visible_data_span(std::span<const PlottedSignal> signals, const SignalKeySet& hidden) {
    std::optional<TimeRange> span;
    for (const PlottedSignal& s : signals) {
        if (hidden.contains(s.key) || !s.points || s.points->empty()) continue;
        const double a = s.points->front().first;
        const double b = s.points->back().first;
        // The first series with points seeds the span, so it is not stretched to zero: 2 to 5 s
        // and 3 to 9 s give 2 to 9 s.
        if (!span) {
            span = TimeRange{a, b};
        } else {
            span->first = std::min(span->first, a);
            span->second = std::max(span->second, b);
        }
    }
    return span;
}

void prune_hidden_signals(SignalKeySet& hidden, std::span<const SignalKey> selected) {
    const SignalKeySet listed(selected.begin(), selected.end());
    std::erase_if(hidden, [&](const SignalKey& key) { return !listed.contains(key); });
}

}  // namespace narvo

namespace narvo {

void move_selected_signal(std::vector<SignalKey>& selected, std::size_t from, std::size_t drop_slot) {
    if (from >= selected.size()) return;
    drop_slot = std::min(drop_slot, selected.size());
    // Both slots are the edges of the signal's own place, so dropping there changes nothing.
    if (drop_slot == from || drop_slot == from + 1) return;
    SignalKey moved = std::move(selected[from]);
    selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(from));
    // Erasing shifts later slots down by one. Moving A of A, B, C, D to slot 3 leaves B, C, D and
    // inserts at 2, giving B, C, A, D.
    const std::size_t to = drop_slot > from ? drop_slot - 1 : drop_slot;
    selected.insert(selected.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

// Reads the reduced drawing buffers, so they must be refreshed before the fit. The returned
// TimeRange holds values, not times, and its ends are equal for a constant signal.
std::optional<TimeRange> fitted_value_range(std::span<const PlottedSignal> signals, const SignalKeySet& hidden, TimeRange x) {
    std::optional<TimeRange> range;
    for (const PlottedSignal& s : signals) {
        if (hidden.contains(s.key) || s.drawing == nullptr) continue;
        for (const GraphPoint& p : *s.drawing) {
            if (p.first < x.first || p.first > x.second || !std::isfinite(p.second)) continue;
            if (!range) {
                range = TimeRange{p.second, p.second};
            } else {
                range->first = std::min(range->first, p.second);
                range->second = std::max(range->second, p.second);
            }
        }
    }
    return range;
}

}  // namespace narvo
