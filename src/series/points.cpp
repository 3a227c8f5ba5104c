/*
 * Thins time-sorted points for drawing and maintains the shared series they come from. A window
 * query splits its time range into buckets and keeps the first, last, lowest, highest and first
 * NaN point of each, so short spikes survive the thinning. SeriesSummary precomputes such extremes
 * for whole blocks of points, and the query takes blocks instead of points where they fit inside a
 * bucket's run. The functions that change a series leave vectors shared with other holders
 * untouched. The searches rely on sorted times.
 */
#include "series/points.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstring>
#include <cstddef>
#include <limits>

namespace narvo {

namespace {

// Marks an empty slot wherever a point index is expected.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNeighbours = 2;
constexpr std::uint32_t kPointsPerBucket = 5;

// Unlike `<`, strong_order is a total order even for NaN and signed zeros (-0.0 comes before 0.0),
// so sorts and merges get a consistent ordering.
bool time_before(double a, double b) { return std::strong_order(a, b) < 0; }

bool points_ordered(const GraphPoint& x, const GraphPoint& y) { return time_before(x.first, y.first); }

// Holds indices into the points, not values. `min` and `max` stay kNone while only NaN values were
// seen, and `first == kNone` means the bucket is empty.
struct Bucket {
    std::size_t first = kNone;
    std::size_t last = kNone;
    std::size_t min = kNone;
    std::size_t max = kNone;
    std::size_t nan = kNone;
};

void add_to_bucket(Bucket& bucket, const GraphPoints& points, std::size_t i) {
    const double v = points[i].second;
    bucket.last = i;
    if (bucket.first == kNone) {
        bucket.first = i;
        if (std::isnan(v)) {
            bucket.nan = i;
        } else if (std::isfinite(v)) {
            bucket.min = i;
            bucket.max = i;
        }
        return;
    }
    if (std::isnan(v)) {
        if (bucket.nan == kNone) bucket.nan = i;
        return;
    }
    if (bucket.min == kNone || v < points[bucket.min].second) bucket.min = i;
    if (bucket.max == kNone || v > points[bucket.max].second) bucket.max = i;
}

// Adds points [from, to) to a bucket that already has its first point.
void fold_run(Bucket& bucket, const GraphPoints& points, std::size_t from, std::size_t to) {
    // An empty run must leave `last` alone: it already names the bucket's first point.
    if (from >= to) return;
    // The 0.0 is only a placeholder; it is not compared while the matching index is kNone.
    double lo = bucket.min == kNone ? 0.0 : points[bucket.min].second;
    double hi = bucket.max == kNone ? 0.0 : points[bucket.max].second;
    std::size_t min = bucket.min;
    std::size_t max = bucket.max;
    std::size_t nan = bucket.nan;
    for (std::size_t i = from; i < to; ++i) {
        const double v = points[i].second;
        // True only for NaN, which must be skipped here because it would fail both comparisons
        // below and never be recorded.
        if (v != v) {
            if (nan == kNone) nan = i;
            continue;
        }
        if (min == kNone || v < lo) {
            lo = v;
            min = i;
        }
        if (max == kNone || v > hi) {
            hi = v;
            max = i;
        }
    }
    bucket.min = min;
    bucket.max = max;
    bucket.nan = nan;
    bucket.last = to - 1;
}

// NaN never equals itself, so two NaN values at one time are matched explicitly.
bool repeats_last(const GraphPoints& out, const GraphPoint& p) {
    if (out.empty()) return false;
    const GraphPoint& last = out.back();
    if (last.first != p.first) return false;
    return last.second == p.second || (std::isnan(last.second) && std::isnan(p.second));
}

// One point often fills several roles: a bucket holding only point 7, with a finite value, picks
// it four times, as first, last, min and max, and repeats_last lets one through.
void emit_bucket(GraphPoints& out, const GraphPoints& points, const Bucket& bucket) {
    std::array<std::size_t, 5> picked{};
    std::size_t n = 0;
    for (std::size_t index : {bucket.first, bucket.last, bucket.min, bucket.max, bucket.nan}) {
        if (index != kNone) picked[n++] = index;
    }
    // Insertion sort: stable, and no buffer for five entries.
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t index = picked[k];
        std::size_t at = k;
        for (; at > 0 && time_before(points[index].first, points[picked[at - 1]].first); --at) picked[at] = picked[at - 1];
        picked[at] = index;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const GraphPoint& p = points[picked[k]];
        if (!repeats_last(out, p)) out.push_back(p);
    }
}

// Takes a block's lowest, highest and first NaN point into a bucket whose
// points so far all come before the block: strict comparisons keep the first
// of equal values, as the point-by-point fold does.
template <typename Block>
void merge_block(Bucket& bucket, const GraphPoints& points, const Block& block) {
    if (block.min != kNone && (bucket.min == kNone || points[block.min].second < points[bucket.min].second)) {
        bucket.min = block.min;
    }
    if (block.max != kNone && (bucket.max == kNone || points[block.max].second > points[bucket.max].second)) {
        bucket.max = block.max;
    }
    if (bucket.nan == kNone) bucket.nan = block.nan;
}

// Copies the vector only when another owner shares it, so a holder of the old pointer keeps
// reading unchanged points. The copy has a new address, which makes SeriesSummary::update rebuild.
GraphPoints& writable(SharedGraphPoints& series) {
    if (!series) {
        series = std::make_shared<GraphPoints>();
    } else if (series.use_count() > 1) {
        series = std::make_shared<GraphPoints>(*series);
    }
    return *series;
}

}  // namespace

// Adds points [from, to) to a bucket that already has its first point, whole
// summary blocks where they fit.
struct SummaryFold {
    // Were kFanOut 4, the run [3, 21) would read point 3 alone, merge the four blocks covering 4
    // to 19, then read point 20 alone.
    static void fold(Bucket& bucket, const GraphPoints& points, std::size_t from, std::size_t to,
                     const SeriesSummary* summary) {
        if (summary == nullptr || summary->levels_.empty()) {
            fold_run(bucket, points, from, to);
            return;
        }
        constexpr std::size_t fan = SeriesSummary::kFanOut;
        const auto& levels = summary->levels_;
        std::size_t i = from;
        while (i < to) {
            // A block may stand in for points only if it starts at `i`, ends within the run and
            // has already been built.
            if (i % fan == 0 && i + fan <= to && i / fan < levels[0].size()) {
                std::size_t level = 0;
                std::size_t size = fan;
                // Climbs to the largest block that still meets the same three conditions, so long
                // runs take few merges.
                while (level + 1 < levels.size() && i % (size * fan) == 0 && i + size * fan <= to &&
                       i / (size * fan) < levels[level + 1].size()) {
                    ++level;
                    size *= fan;
                }
                merge_block(bucket, points, levels[level][i / size]);
                i += size;
            } else {
                // Reads single points up to the next block boundary, where the block test can
                // succeed again; points newer than the last update also go this way.
                const std::size_t end = std::min(to, (i / fan + 1) * fan);
                fold_run(bucket, points, i, end);
                i = end;
            }
        }
        // merge_block does not set `last`. For an empty run, `to - 1` is the bucket's first point,
        // which is correct.
        bucket.last = to - 1;
    }
};

void SeriesSummary::reset() {
    levels_.clear();
    source_ = nullptr;
    summarised_ = 0;
}

// Expects `points` to be a shortened form of the summarised series. Each level keeps only blocks
// that lie wholly within what remains: were kFanOut 4, 21 remaining points would leave at most
// five lowest blocks and one above them.
void SeriesSummary::keep_first(const GraphPoints& points) {
    std::size_t block_points = kFanOut;
    for (std::vector<Block>& level : levels_) {
        level.resize(std::min(level.size(), points.size() / block_points));
        block_points *= kFanOut;
    }
    summarised_ = levels_.empty() ? 0 : levels_[0].size() * kFanOut;
    // update compares this point, so it must move back with the cut.
    if (summarised_ > 0) last_summarised_ = points[summarised_ - 1];
}

void SeriesSummary::update(const GraphPoints& points) {
    // Blocks are reused only for the same vector, not shorter than the covered part, whose last
    // covered point is bytewise the same. memcmp lets a NaN value match itself, where `==` would
    // force a rebuild each time. Only that one point is compared, so update relies on the earlier
    // ones being unchanged.
    const bool unchanged = source_ == &points && points.size() >= summarised_ &&
                           (summarised_ == 0 || std::memcmp(&points[summarised_ - 1], &last_summarised_, sizeof(GraphPoint)) == 0);
    if (!unchanged) reset();
    source_ = &points;
    if (levels_.empty()) levels_.emplace_back();
    // Whole blocks of points, then whole blocks of blocks, level by level.
    for (std::size_t first = levels_[0].size() * kFanOut; first + kFanOut <= points.size(); first += kFanOut) {
        Bucket bucket;
        // fold_run needs a bucket that has its first point. The block then stores no first or
        // last, since the fold knows the ends of its run.
        add_to_bucket(bucket, points, first);
        fold_run(bucket, points, first + 1, first + kFanOut);
        levels_[0].push_back({bucket.min, bucket.max, bucket.nan});
    }
    for (std::size_t level = 1;; ++level) {
        const std::size_t built = level < levels_.size() ? levels_[level].size() : 0;
        // Stops at the first level that cannot gain a whole block, as the levels above it cannot
        // either. Were kFanOut 4, 70 points would give 17, 4 and 1 blocks, and no fourth level.
        if ((built + 1) * kFanOut > levels_[level - 1].size()) break;
        // The level is added before the references below are taken, because growing `levels_` can
        // move its elements.
        if (level == levels_.size()) levels_.emplace_back();
        const auto& below = levels_[level - 1];
        auto& here = levels_[level];
        while ((here.size() + 1) * kFanOut <= below.size()) {
            const std::size_t first = here.size() * kFanOut;
            Bucket bucket;
            bucket.min = below[first].min;
            bucket.max = below[first].max;
            bucket.nan = below[first].nan;
            for (std::size_t k = first + 1; k < first + kFanOut; ++k) merge_block(bucket, points, below[k]);
            here.push_back({bucket.min, bucket.max, bucket.nan});
        }
    }
    summarised_ = levels_[0].size() * kFanOut;
    if (summarised_ > 0) last_summarised_ = points[summarised_ - 1];
}

// Accepts the bounds in either order and includes both. Beyond `target` points inside them, it
// returns at most five per bucket plus the neighbours.
GraphPoints series_points_in_window(const GraphPoints& points, double a, double b, std::uint64_t target,
                                    const SeriesSummary* summary) {
    if (points.empty()) return {};
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    const auto begin = points.begin();
    const std::size_t first = static_cast<std::size_t>(
        std::partition_point(begin, points.end(), [&](const GraphPoint& p) { return p.first < low; }) - begin);
    const std::size_t past = static_cast<std::size_t>(
        std::partition_point(begin + static_cast<std::ptrdiff_t>(first), points.end(),
                             [&](const GraphPoint& p) { return p.first <= high; }) -
        begin);
    // Up to two points outside each edge are kept, so a line through the result continues past the
    // window; the clamps handle the series' ends.
    const std::size_t from = first < kNeighbours ? 0 : first - kNeighbours;
    const std::size_t to = std::min(past + kNeighbours, points.size());
    const auto copy_widened = [&] {
        return GraphPoints(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(to));
    };
    if (past - first <= target) return copy_widened();
    // A target of 100 gives 20 buckets of up to five points each. A target below 5 still gets one
    // bucket, so it can be exceeded.
    const std::size_t buckets = std::max<std::uint32_t>(static_cast<std::uint32_t>(target) / kPointsPerBucket, 1);
    const double span = high - low;
    // A zero-width window cannot be divided into buckets, so its points are returned whole, even
    // above the target.
    if (!(span > 0.0)) return copy_widened();

    std::vector<Bucket> slots(buckets);
    const double last_bucket = static_cast<double>(buckets - 1);
    const double bucket_count = static_cast<double>(buckets);
    // With a window of 0 to 10 and 20 buckets, 2.6 falls in bucket 5; 10 computes to 20 and is
    // clamped to 19, so the upper edge stays in range.
    const auto bucket_of = [&](double t) {
        const double position = std::floor((t - low) / span * bucket_count);
        // NaN fails both comparisons and lands in bucket 0.
        return static_cast<std::size_t>(position > 0.0 ? std::min(position, last_bucket) : 0.0);
    };
    // Times are sorted, so bucket numbers only grow: find where each bucket's
    // run ends by a search that gallops from the run's start (its probes stay
    // near points just read), then fold the run.
    std::size_t i = first;
    while (i < past) {
        const std::size_t bucket_index = bucket_of(points[i].first);
        std::size_t inside = i;  // known to be in that bucket
        std::size_t step = 1;
        // The steps double, so `inside` moves to i+1, i+3, i+7 while the probes stay in the
        // bucket. The run's end then lies after `inside` and no later than the failed probe or
        // `past`.
        while (inside + step < past && bucket_of(points[inside + step].first) <= bucket_index) {
            inside += step;
            step *= 2;
        }
        const auto search_end = begin + static_cast<std::ptrdiff_t>(std::min(inside + step, past));
        const auto run_end = std::partition_point(begin + static_cast<std::ptrdiff_t>(inside + 1), search_end,
                                                  [&](const GraphPoint& p) { return bucket_of(p.first) <= bucket_index; });
        const auto end = static_cast<std::size_t>(run_end - begin);
        Bucket& bucket = slots[bucket_index];
        add_to_bucket(bucket, points, i);
        SummaryFold::fold(bucket, points, i + 1, end, summary);
        i = end;
    }

    GraphPoints out;
    // Four distinct picks per bucket is the usual most, as the fifth needs a NaN; the other 4 are
    // the neighbours on both sides.
    out.reserve(4 * buckets + 4);
    out.insert(out.end(), begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(first));
    for (const Bucket& bucket : slots) {
        // Slots are in time order, so the output stays sorted; a stretch without points leaves its
        // slot empty.
        if (bucket.first != kNone) emit_bucket(out, points, bucket);
    }
    out.insert(out.end(), begin + static_cast<std::ptrdiff_t>(past), begin + static_cast<std::ptrdiff_t>(to));
    return out;
}

// Returns true when the batch adds nothing or lies wholly after the series' end, so existing
// indices still hold. It returns false on a first fill, a prepend or a merge.
bool append_series_points(SharedGraphPoints& series, GraphPoints added) {
    // NaN values are kept; only their times must be finite.
    std::erase_if(added, [](const GraphPoint& p) { return !std::isfinite(p.first) || std::isinf(p.second); });
    if (added.empty()) return true;
    // The stable sort keeps arrival order among points of equal time.
    if (!std::is_sorted(added.begin(), added.end(), points_ordered)) std::stable_sort(added.begin(), added.end(), points_ordered);
    if (!series || series->empty()) {
        series = std::make_shared<GraphPoints>(std::move(added));
        return false;
    }
    const GraphPoints& old = *series;
    // Strictly before: a batch starting exactly at the last time takes the merge below, where a
    // repeat of that last point is dropped.
    if (time_before(old.back().first, added.front().first)) {
        GraphPoints& out = writable(series);
        out.insert(out.end(), added.begin(), added.end());
        return true;
    }
    if (time_before(added.back().first, old.front().first)) {
        // `old` refers into the current series, so it must be copied before the next line replaces
        // the pointer.
        added.insert(added.end(), old.begin(), old.end());
        series = std::make_shared<GraphPoints>(std::move(added));
        return false;
    }
    // The points join where they belong: only the stretch from the first of
    // them to the series' end is merged, and its exact repeats dropped.
    GraphPoints& out = writable(series);
    // An offset, because the insert below may reallocate and invalidate iterators. For times 1, 2,
    // 3, 5 and a batch 3, 4 it is 2, and the merged stretch is 3, 3, 4, 5.
    const auto from = static_cast<std::ptrdiff_t>(
        std::partition_point(out.begin(), out.end(), [&](const GraphPoint& p) { return time_before(p.first, added.front().first); }) -
        out.begin());
    const auto old_size = static_cast<std::ptrdiff_t>(out.size());
    out.insert(out.end(), added.begin(), added.end());
    std::inplace_merge(out.begin() + from, out.begin() + old_size, out.end(), points_ordered);
    // Only adjacent points are compared: values 1, 2, 1 at one time all stay.
    const auto repeated = std::unique(out.begin() + from, out.end(), [](const GraphPoint& x, const GraphPoint& y) {
        return x.first == y.first && x.second == y.second;
    });
    out.erase(repeated, out.end());
    return false;
}

void drop_last_series_points(SharedGraphPoints& series, std::size_t count, SeriesSummary& summary) {
    if (count == 0 || !series) return;
    GraphPoints& points = writable(series);
    // A count above the size empties the series.
    points.resize(points.size() - std::min(count, points.size()));
    // Cutting the summary along with the series keeps the remaining blocks usable and stops old
    // blocks from covering points appended later in the freed places.
    summary.keep_first(points);
}

// The tail replaces the series from its own first time on: times 1, 2, 3, 4 with a tail starting
// at 3 keep 1 and 2. A tail starting exactly at 4 cuts nothing. The tail must already be sorted.
void merge_series_tail(SharedGraphPoints& series, SharedGraphPoints tail) {
    if (!tail || tail->empty()) return;
    if (!series || series->empty()) {
        series = std::move(tail);
        return;
    }
    const double start = tail->front().first;
    if (time_before(start, series->back().first)) {
        GraphPoints& out = writable(series);
        const auto cut = std::partition_point(out.begin(), out.end(),
                                              [&](const GraphPoint& p) { return time_before(p.first, start); });
        out.erase(cut, out.end());
    }
    // If `tail` and `series` share one vector, writable copies it first, so the insert does not
    // read from the vector it grows.
    GraphPoints& out = writable(series);
    out.insert(out.end(), tail->begin(), tail->end());
}

// Thins the sorted batch first, joins it to the buffer, then thins the whole again, so the buffer
// stays bounded however many batches arrive over a nonzero time span.
void rebuild_drawing_buffer(GraphPoints& drawing, const GraphPoints& added, bool replace) {
    SharedGraphPoints combined = std::make_shared<GraphPoints>();
    if (!replace) *combined = std::move(drawing);
    const std::uint64_t target = replace ? kDrawingBufferTarget : kFoldedBatchTarget;
    if (!added.empty()) {
        append_series_points(combined,
                             series_points_in_window(added, added.front().first, added.back().first, target));
    }
    if (combined->empty()) {
        // Hands back the vector moved out above. With `replace` set and no usable points,
        // `drawing` keeps its old contents.
        if (!replace) drawing = std::move(*combined);
        return;
    }
    drawing = series_points_in_window(*combined, combined->front().first, combined->back().first, kDrawingBufferTarget);
}

}  // namespace narvo
