#pragma once

// The headless side of a Signal Graph tab: brings the series of the plotted
// signals up to date from the in-memory frame list, rebuilds their drawing
// buffers for the time window shown, and prepares what the plots draw.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measure/frame_list.hpp"
#include "series/store.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// At most this many frames are decoded per GUI frame, and a pass stops once
// it took 18 ms of the window thread's processor time (what a loaded machine
// does not stretch): it reads that clock after its first frame and after
// every 256 frames more.
inline constexpr std::size_t kDecodeFramesPerPass = 180'000;
inline constexpr std::size_t kDecodeFramesPerClockReading = 256;
inline constexpr std::chrono::nanoseconds kDecodePassBudget = std::chrono::milliseconds(18);
using DecodeClock = std::function<std::chrono::nanoseconds()>;

// Points the drawing buffer holds for a plot `width` points wide: 4 per point, 1000..8000.
std::uint64_t drawing_point_target(float width);

struct GraphDecodeResult {
    bool pending = false;  // some series has not reached the newest frame yet
    std::size_t frames_decoded = 0;  // the frames this pass read signal values from
};

// Decodes the frames of `frames` not yet in the series of `selected` (at most
// one pass), creating series and colours for newly plotted signals. A signal
// whose bus has no DBC, or whose message or name is unknown, gets nothing.
// `breaks` are gaps of the log (microseconds) drawn as NaN markers; `now`
// is the clock the pass's budget is read from (by default the calling
// thread's processor time).
GraphDecodeResult decode_graph_series(SeriesStore& store, SignalColorMap& colors,
                                      std::span<const SignalKey> selected, const DbcDatabaseMap& databases,
                                      const FrameList& frames, bool decode_allowed,
                                      std::span<const std::pair<std::uint64_t, std::uint64_t>> breaks = {},
                                      const DecodeClock& now = {});

// The padded time window the drawing buffers are built for: the shown range
// (else the series' own span), not before `follow_floor`, padded 3 % (at
// least 1 ms) and not below 0.
std::optional<TimeRange> drawing_window(std::optional<TimeRange> shown, const GraphPoints& points, double follow_floor);

// How far a decoded series' drawn window may lie from the one asked for and
// still count as the same (seconds).
inline constexpr double kDecodedWindowTolerance = 1e-6;

// Rebuilds a series' drawing buffer when its points changed or either end of
// its window moved by more than `window_tolerance`.
void refresh_drawing_buffer(GraphSeries& entry, std::optional<TimeRange> shown, double follow_floor, std::uint64_t target,
                            double window_tolerance);
// Rebuilds the drawing buffer of every selected series whose window or points changed.
void refresh_drawing_buffers(SeriesStore& store, std::span<const SignalKey> selected,
                             std::optional<TimeRange> shown, double follow_floor, std::uint64_t target);

// The drawable signals of a graph, in selection order.
std::vector<PlottedSignal> plotted_graph_signals(std::span<const SignalKey> selected, const DbcDatabaseMap& databases,
                                                 const BusAliasMap& bus_aliases,
                                                 const SeriesStore& store, const SignalColorMap& colors,
                                                 std::optional<double> reference_time);

// Points a plotted entry at its series (none: an empty one), with its latest
// value and its value at `reference_time`.
void attach_series(PlottedSignal& s, const GraphSeries* entry, std::optional<double> reference_time);

// The newest frame's time in seconds, when the list holds a frame.
std::optional<double> newest_frame_time(const FrameList& frames);

// The time span of a graph's visible signals' points, if any has points.
std::optional<TimeRange> visible_data_span(std::span<const PlottedSignal> signals, const SignalKeySet& hidden);

// Drops hidden keys that the graph no longer plots.
void prune_hidden_signals(SignalKeySet& hidden, std::span<const SignalKey> selected);

}  // namespace narvo

namespace narvo {

// Moves the signal at `from` so that it lands before the one that was at
// `drop_slot` (a slot past the end moves it last).
void move_selected_signal(std::vector<SignalKey>& selected, std::size_t from, std::size_t drop_slot);

// The value range the shared plot fits over the visible signals' drawn points
// inside `x` (padded), if any point is finite.
std::optional<TimeRange> fitted_value_range(std::span<const PlottedSignal> signals, const SignalKeySet& hidden, TimeRange x);

}  // namespace narvo
