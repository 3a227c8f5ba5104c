/*
 * Holds the decoded points of each plotted source, grows them from live and loaded batches, and
 * drops them once they no longer match what is on show. The window's origin passes through follow,
 * which compares it with the one stored last; live batches enter through extend_live and a log
 * loader's through extend_loaded. Both bump generation and reset x_fit_range, so a drawing built
 * earlier no longer counts as current. recorded_frame_count ties a DBC signal's series to a length
 * of the frame list: up_to_date compares it and frames_trimmed lowers it.
 */
#include "series/store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace narvo {

namespace {

constexpr double kSpanJoinSeconds = 0.000001;
constexpr double kMicro = 1'000'000.0;

std::string no_series_text(const SignalKey& key) {
    return "The signal " + key.signal_name + " of message " + std::to_string(key.message_id) + " on bus " +
           std::to_string(key.bus) + " has no series.";
}

}  // namespace

// Spans clear of the new one are kept; the others are swallowed into a and b, which join the list
// last and are sorted into place. With (0, 1) and (5, 6) held, adding (1, 2) gives (0, 2) and (5,
// 6), while adding (1, 5) leaves the single span (0, 6).
void merge_covered_range(std::vector<std::pair<double, double>>& spans, std::pair<double, double> span) {
    auto [a, b] = span;
    std::vector<std::pair<double, double>> kept;
    kept.reserve(spans.size() + 1);
    // One pass is enough because the spans come sorted and disjoint: swallowing a later span
    // cannot pull a back to one already kept.
    for (const auto& [s, e] : spans) {
        if (a > e + kSpanJoinSeconds || b + kSpanJoinSeconds < s) {
            kept.emplace_back(s, e);
            continue;
        }
        // A NaN bound fails both comparisons above and so reaches this point, where it takes the
        // held span's bound; std::min(a, s) alone would keep the NaN.
        a = std::isnan(a) ? s : std::min(a, s);
        b = std::isnan(b) ? e : std::max(b, e);
    }
    kept.emplace_back(a, b);
    std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    spans = std::move(kept);
}

GraphSeries& SeriesStore::operator[](const SignalKey& key) {
    if (GraphSeries* found = find(key)) return *found;
    return series_.try_emplace(DataSourceId(key)).first->second;
}

// The pointer survives the adding of other series, since an unordered_map does not move its
// elements on a rehash, but not a clear or follow that drops this one.
GraphSeries* SeriesStore::find(const SignalKey& key) {
    const auto found = series_.find(key);
    return found == series_.end() ? nullptr : &found->second;
}

const GraphSeries* SeriesStore::find(const SignalKey& key) const {
    const auto found = series_.find(key);
    return found == series_.end() ? nullptr : &found->second;
}

GraphSeries* SeriesStore::find(const DataSourceId& source) {
    const auto found = series_.find(source);
    return found == series_.end() ? nullptr : &found->second;
}

const GraphSeries* SeriesStore::find(const DataSourceId& source) const {
    const auto found = series_.find(source);
    return found == series_.end() ? nullptr : &found->second;
}

GraphSeries& SeriesStore::at(const SignalKey& key) {
    if (GraphSeries* found = find(key)) return *found;
    throw std::out_of_range(no_series_text(key));
}

const GraphSeries& SeriesStore::at(const SignalKey& key) const {
    if (const GraphSeries* found = find(key)) return *found;
    throw std::out_of_range(no_series_text(key));
}

bool SeriesStore::follow(const SeriesOrigin& origin) {
    // The comparisons down to new_databases need the stored origin, so they come before the
    // assignments that overwrite it.
    const bool same_disk_session = origin.disk_session && origin.disk_session == disk_session_;
    const bool new_frames = !origin.measuring && !origin.loading && origin.frames_head != frames_head_ && !same_disk_session;
    // Also true when one recorded session gives way to another; a first session after none does
    // not count.
    const bool disk_session_left = disk_session_ && origin.disk_session != disk_session_;
    const bool measurement_started = origin.measuring && !measuring_;
    const bool new_databases = origin.databases != databases_;
    // Stored even when nothing is dropped: a head that moved during a measurement or load is then
    // already known when that ends, and does not pass for new frames. The address is only
    // compared, not read through.
    frames_head_ = origin.frames_head;
    measuring_ = origin.measuring;
    disk_session_ = origin.disk_session;
    if (new_frames || disk_session_left || measurement_started) {
        // Taken over here too, or the next call would find the databases new and drop series
        // already decoded with them.
        databases_ = origin.databases;
        clear();
        return true;
    }
    if (!new_databases) return false;
    databases_ = origin.databases;
    // Series of other source kinds and the pushed samples do not depend on the databases and stay.
    std::erase_if(series_, [](const auto& entry) { return std::holds_alternative<SignalKey>(entry.first); });
    return true;
}

// The plotted sources and the stored origin stay. extend_live creates no series, so they must be
// made again before it can grow them.
void SeriesStore::clear() {
    series_.clear();
    pushed_.clear();
}

SignalKeySet SeriesStore::up_to_date(std::uint64_t frame_count) const {
    SignalKeySet keys;
    for (const auto& [source, series] : series_) {
        const auto* key = std::get_if<SignalKey>(&source);
        if (key != nullptr && series.recorded_frame_count == frame_count) keys.insert(*key);
    }
    return keys;
}

void SeriesStore::frames_trimmed(std::uint64_t removed) {
    if (removed == 0) return;
    for (auto& [source, series] : series_) {
        if (!std::holds_alternative<SignalKey>(source)) continue;
        // Stops at 0 instead of wrapping: with 30 frames removed, 100 becomes 70 and 20 becomes 0.
        // The points of the removed frames stay in the series.
        series.recorded_frame_count = series.recorded_frame_count > removed ? series.recorded_frame_count - removed : 0;
    }
}

void SeriesStore::extend_live(std::span<const CanFrame> batch, const DbcDatabaseMap& databases, const SignalKeySet& wanted,
                              bool set_frame_count, std::uint64_t frame_count) {
    if (wanted.empty()) return;
    SignalSampler sampler(plotted_, databases);
    sampler.keep_only(wanted);
    if (sampler.empty()) return;

    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hi = 0;
    std::vector<GraphSeries*> touched;
    for (const CanFrame& frame : batch) {
        lo = std::min(lo, frame.timestamp_us);
        hi = std::max(hi, frame.timestamp_us);
        if (series_.empty()) continue;
        sampler.sample(frame, [&](const SampledSignal& sampled, double value) {
            GraphSeries* series = find(sampled.key);
            if (series == nullptr) return;
            if (adds_point(value)) {
                // A second holder means a view still reads these points, so the series moves to a
                // copy of its own. Later points of the batch then go into that copy without
                // another one.
                if (series->points.use_count() > 1) series->points = std::make_shared<GraphPoints>(*series->points);
                series->points->emplace_back(static_cast<double>(frame.timestamp_us) / kMicro, value);
            }
            ++series->generation;
            series->x_fit_range.reset();
            widen_value_range(series->value_range, value);
            // Each series is listed once however many values it got. The pointers hold until the
            // loop below, as nothing in between adds or removes series.
            if (std::find(touched.begin(), touched.end(), series) == touched.end()) touched.push_back(series);
        });
    }
    // An empty batch leaves lo at its starting value and has no span to record.
    if (lo == std::numeric_limits<std::uint64_t>::max()) return;
    const std::pair<double, double> span{static_cast<double>(lo) / kMicro, static_cast<double>(hi) / kMicro};
    for (GraphSeries* series : touched) {
        if (set_frame_count) series->recorded_frame_count = frame_count;
        merge_covered_range(series->covered_spans, span);
    }
}

void SeriesStore::extend_loaded(SampledSeriesMap points, bool restart, std::pair<double, double> span, LoadedPoints kind) {
    for (auto& [key, sampled] : points) {
        GraphSeries& series = (*this)[key];
        // Replaces the whole struct, so the old drawing goes along with the generation it was
        // built at, and the recorded frame count returns to 0.
        if (restart) series = GraphSeries{};
        if (kind == LoadedPoints::Complete) {
            // Must come before the append, because the preview points are counted from the end.
            // The exchange clears the count as it hands it over.
            drop_last_series_points(series.points, std::exchange(series.preview_points, 0), series.summary);
        }
        const std::size_t before = series.points->size();
        const bool at_end = append_series_points(series.points, std::move(sampled.points));
        if (!at_end) series.summary.reset();
        // The count follows the growth in size. With 1000 points, 50 of them preview, another 50
        // appended at the end make it 100; the next Complete batch then drops 100 and starts from
        // 950.
        if (kind == LoadedPoints::Preview) {
            // Preview points sorted in among others are no longer known by
            // place; the load's own points then drop them as exact repeats.
            series.preview_points = at_end || before == 0 ? series.preview_points + (series.points->size() - before) : 0;
        }
        ++series.generation;
        series.x_fit_range.reset();
        // The range only widens: dropping preview points above does not narrow it.
        if (sampled.value_range) {
            widen_value_range(series.value_range, sampled.value_range->first);
            widen_value_range(series.value_range, sampled.value_range->second);
        }
        if (kind == LoadedPoints::Complete) merge_covered_range(series.covered_spans, span);
    }
}

void SeriesStore::loaded_frames_shown(std::span<const SignalKey> streamed, const void* frames_head, std::uint64_t frame_count) {
    for (const SignalKey& key : streamed) (*this)[key].recorded_frame_count = frame_count;
    // With the head stored, the next follow that reports this list sees no new frames and keeps
    // the series.
    frames_head_ = frames_head;
}

}  // namespace narvo
