#pragma once

// The plotted series of the window, keyed by data source, and the rule that
// decides when they are stale. One store serves every Signal Graph tab: the
// graphs decode the frame list into it, the measurement engine extends it
// with every released batch, and the disk range loads merge into it. It also
// holds the samples that sources push with their own time stamps.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "series/points.hpp"
#include "series/sample_history.hpp"
#include "series/sampler.hpp"
#include "series/source_id.hpp"

namespace narvo {

// The series of one plotted source.
struct GraphSeries {
    // Copy-on-write: a view holding the pointer keeps its points unchanged.
    SharedGraphPoints points = std::make_shared<GraphPoints>();
    std::optional<std::pair<double, double>> x_fit_range;
    std::optional<ValueRange> value_range;
    std::vector<std::pair<double, double>> covered_spans;  // seconds, sorted, disjoint
    std::uint64_t recorded_frame_count = 0;  // length of the frame list the points are up to date with
    std::uint64_t generation = 0;  // counts changes of `points`
    // The last points of `points` that came from a load's preview, reduced:
    // the load's own points of their stretch replace them.
    std::size_t preview_points = 0;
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

// Adds (start, end) to sorted, disjoint spans, joining every span that lies
// within a microsecond of it.
void merge_covered_range(std::vector<std::pair<double, double>>& spans, std::pair<double, double> span);

// What the series are decoded from, as the window reports it every frame.
struct SeriesOrigin {
    const DbcDatabaseMap& databases;
    const void* frames_head = nullptr;  // the first frame of the frame list on show, or null
    bool measuring = false;
    // The recorded session whose range loads supply the series, while one does.
    std::optional<std::filesystem::path> disk_session;
    // A log load streams the series: the frames on show change under them.
    bool loading = false;
};

class SeriesStore {
public:
    using Map = std::unordered_map<DataSourceId, GraphSeries, DataSourceIdHasher, DataSourceIdEqual>;

    // The series of a DBC signal, made empty on first use.
    GraphSeries& operator[](const SignalKey& key);
    [[nodiscard]] GraphSeries* find(const SignalKey& key);
    [[nodiscard]] const GraphSeries* find(const SignalKey& key) const;
    // The series of any source, made empty on first use.
    GraphSeries& operator[](const DataSourceId& source) { return series_[source]; }
    [[nodiscard]] GraphSeries* find(const DataSourceId& source);
    [[nodiscard]] const GraphSeries* find(const DataSourceId& source) const;
    // Throw std::out_of_range when the signal has no series.
    [[nodiscard]] GraphSeries& at(const SignalKey& key);
    [[nodiscard]] const GraphSeries& at(const SignalKey& key) const;
    [[nodiscard]] bool contains(const SignalKey& key) const { return find(key) != nullptr; }
    [[nodiscard]] std::size_t size() const noexcept { return series_.size(); }
    [[nodiscard]] bool empty() const noexcept { return series_.empty(); }
    [[nodiscard]] Map::iterator begin() noexcept { return series_.begin(); }
    [[nodiscard]] Map::iterator end() noexcept { return series_.end(); }
    [[nodiscard]] Map::const_iterator begin() const noexcept { return series_.begin(); }
    [[nodiscard]] Map::const_iterator end() const noexcept { return series_.end(); }

    // The sources the graphs plot: live growth extends these.
    void plot(std::vector<DataSourceId> sources) { plotted_ = std::move(sources); }
    [[nodiscard]] std::span<const DataSourceId> plotted() const noexcept { return plotted_; }

    // Compares the origin with the last one reported and empties the store
    // when the series no longer belong to it: other DBCs drop the DBC signals'
    // series; a measurement that starts, other frames on show while no
    // measurement runs, or a recorded session that stops supplying the series
    // drop every series and pushed sample. While one recorded session
    // supplies the series, or a log load streams them, the frames on show
    // change nothing. Returns whether anything was dropped.
    bool follow(const SeriesOrigin& origin);
    // Drops every series and pushed sample.
    void clear();

    // Live growth. The DBC signals whose series are up to date with a frame
    // list of `frame_count` frames.
    [[nodiscard]] SignalKeySet up_to_date(std::uint64_t frame_count) const;
    // `removed` frames left the front of the frame list: the recorded frame counts follow.
    void frames_trimmed(std::uint64_t removed);
    // Extends the series of the plotted signals in `wanted` that exist with
    // the batch. Every frame widens the batch's time span; a frame adds a
    // point to each signal it carries (an infinite value adds none). Each
    // touched series gets the batch's span merged into its covered spans and,
    // with `set_frame_count`, `frame_count` as its recorded frame count.
    void extend_live(std::span<const CanFrame> batch, const DbcDatabaseMap& databases, const SignalKeySet& wanted,
                     bool set_frame_count, std::uint64_t frame_count);

    // Points a log loader decoded from a batch (the batch spans `span`
    // seconds): they join the series of their signals (started afresh with
    // `restart`). `Preview` points are a reduced look ahead of the batch
    // they belong to: they cover no span, and the next `Complete` points of
    // their signal take their place.
    enum class LoadedPoints : std::uint8_t { Complete, Preview };
    void extend_loaded(SampledSeriesMap points, bool restart, std::pair<double, double> span,
                       LoadedPoints kind = LoadedPoints::Complete);
    // A log load put frames on show (the list of `frame_count` frames that
    // starts at `frames_head`) whose points it streams for the signals
    // `streamed`: their series, made when missing, are up to date with that
    // list, so no frame of it is decoded again, and the list is the one the
    // series belong to.
    void loaded_frames_shown(std::span<const SignalKey> streamed, const void* frames_head, std::uint64_t frame_count);

    // Samples pushed by sources rather than decoded from frames.
    [[nodiscard]] SourceSampleHistory& pushed_samples() noexcept { return pushed_; }
    [[nodiscard]] const SourceSampleHistory& pushed_samples() const noexcept { return pushed_; }

private:
    Map series_;
    std::vector<DataSourceId> plotted_;
    SourceSampleHistory pushed_;
    // The origin last reported.
    DbcDatabaseMap databases_;
    const void* frames_head_ = nullptr;
    bool measuring_ = false;
    std::optional<std::filesystem::path> disk_session_;
};

}  // namespace narvo
