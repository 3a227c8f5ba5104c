#pragma once

// The points of a plotted series and the operations that grow, cut and reduce
// them. A series keeps every decoded (seconds, value) point in a shared,
// copy-on-write buffer in time order; the plot draws a reduced copy of at most
// a few thousand points. A NaN value is a value-less marker (a gap in the
// log) and survives every operation here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace narvo {

using GraphPoint = std::pair<double, double>;  // (seconds, value)
using GraphPoints = std::vector<GraphPoint>;
// Shared by the series, loader results and the reduction: never changed while
// another holder keeps it.
using SharedGraphPoints = std::shared_ptr<GraphPoints>;

// Target point counts of the drawing buffer and of a batch folded into it.
inline constexpr std::uint64_t kDrawingBufferTarget = 8000;
inline constexpr std::uint64_t kFoldedBatchTarget = 200;

// Where the lowest, highest and first NaN value of consecutive points lie, in
// blocks of 16, 256, 4096, ... points, so that reducing a long window reads a
// few blocks per bucket instead of every point (a live series grows by
// millions of points and is reduced again every GUI frame).
class SeriesSummary {
public:
    // Brings the summary up to `points`. Points already summarised are taken
    // as unchanged when the buffer is the same object, no shorter, and its
    // last summarised point is the same; otherwise it is rebuilt. After any
    // change other than points added at the end, call reset().
    void update(const GraphPoints& points);
    void reset();
    // Keeps what it summarised of the first `points.size()` points: the
    // points after them were removed.
    void keep_first(const GraphPoints& points);

private:
    friend struct SummaryFold;
    static constexpr std::size_t kFanOut = 16;
    struct Block {
        std::size_t min;
        std::size_t max;
        std::size_t nan;
    };
    // levels_[k] holds the whole blocks of kFanOut^(k+1) points from the start.
    std::vector<std::vector<Block>> levels_;
    const GraphPoints* source_ = nullptr;
    std::size_t summarised_ = 0;
    GraphPoint last_summarised_{};
};

// The points between `a` and `b` (either order) plus up to two neighbours on
// each side. Above `target` points the window is cut into target / 5 time
// buckets (at least one); each keeps its first, last, lowest, highest and
// first NaN point, so a bucket adds at most five points. A summary brought up
// to `points` gives the same result faster.
GraphPoints series_points_in_window(const GraphPoints& points, double a, double b, std::uint64_t target,
                                    const SeriesSummary* summary = nullptr);

// Adds `added` to the series: non-finite times and infinite values are dropped,
// points later than the series go on the end without sorting, earlier ones in
// front; overlapping points are merged in from the place of the first of them
// (the series is never sorted whole) and exact repeats among the points from
// there on dropped. Returns
// whether the points already there stayed where they were (only added at the end).
bool append_series_points(SharedGraphPoints& series, GraphPoints added);

// Removes the last `count` points of the series (all of them when it holds
// fewer); `summary` keeps what it knew of the rest.
void drop_last_series_points(SharedGraphPoints& series, std::size_t count, SeriesSummary& summary);

// Replaces the series from the tail's first time onward with the tail. A tail
// starting exactly at the series' last time cuts nothing. An empty series takes
// the tail's buffer itself.
void merge_series_tail(SharedGraphPoints& series, SharedGraphPoints tail);

// Rebuilds a drawing buffer. `replace`: from `added` alone; otherwise `added`
// (reduced to 200 points) is folded into the current buffer. The result is
// reduced to 8000 points over its own span. With nothing to build from, the
// buffer is left as it was.
void rebuild_drawing_buffer(GraphPoints& drawing, const GraphPoints& added, bool replace);

}  // namespace narvo
