#pragma once

// The state of one Signal Graph tab: what it plots and how (kept with the
// project), and the view state that lives while the program runs.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plot/view.hpp"
#include "series/source_id.hpp"
#include "views/signal_graph/bookmarks.hpp"
#include "views/signal_graph/list_columns.hpp"
#include "views/signal_graph/signal_index.hpp"

namespace narvo {

// Plot layout and auto-fit mode of a graph, stored by name.
enum class GraphLayoutMode : std::uint8_t { SharedAxis, OverlayEach, StackedLanes, ValueTiles };
enum class GraphFitMode : std::uint8_t { XY, YOnly };
// Where the value tiles take a signal's last value from.
enum class ValueTileScope : std::uint8_t { Visible = 0, Overall = 1 };

inline constexpr float kDefaultGraphSidebarWidth = 560.0F;
// Seconds the time axis shows while it follows live data.
inline constexpr double kFollowWindowSeconds = 10.0;

using TimeRange = std::pair<double, double>;
// Value ranges of stacked lanes by their signals.
using LaneRanges = std::unordered_map<SignalKey, plot::Range, SignalKeyHasher>;

struct GraphState {
    // Stored with the project.
    std::vector<SignalKey> selected_signals;
    GraphLayoutMode layout = GraphLayoutMode::SharedAxis;
    GraphFitMode fit_mode = GraphFitMode::XY;
    bool dark = false;
    float sidebar_width = kDefaultGraphSidebarWidth;
    std::vector<DetailedBookmark> bookmarks;
    GraphColumnWidths column_widths = default_graph_column_widths();  // the signal list's, as the user left them

    // While the program runs.
    SignalKeySet hidden_signals;
    bool list_collapsed = false;
    bool delta_cursors_on = false;
    plot::DeltaCursors cursors;
    std::optional<TimeRange> x_range;          // the time window last shown
    std::optional<TimeRange> manual_y_range;   // the value axis the user zoomed or panned (shared layout)
    // The shared layout's fitted value axis: fitted once outside live view (when
    // data first shows, on Fit, on a layout click, when the time window is fitted
    // anew) and kept through time zooms and pans; dropped while nothing fits.
    std::optional<TimeRange> fitted_y_range;
    // The value range of each stacked lane the user zoomed or panned, until Fit.
    LaneRanges lane_ranges;
    std::optional<SignalKey> selected_key;     // emphasised in the plots
    GraphSignalSort list_sort;                 // the signal list's order
    // A signal list row being dragged, and the selection position it would
    // land before.
    std::optional<SignalKey> dragged_key;
    std::optional<std::size_t> drop_slot;
    std::optional<double> linked_time_marker;  // the "Log" line
    std::optional<TimeRange> range_band;       // the Log Monitor's selected time range, highlighted
    bool markers_shown = false;       // sample markers in the shared and overlay plots
    bool lane_markers_shown = false;  // and in the stacked lanes
    bool fit_requested = false;
    bool bookmarks_open = false;
    ValueTileScope tile_scope = ValueTileScope::Overall;
    std::optional<GraphSignalIndex> signal_index;  // the list's signals the DBCs know
};

// What a graph asks of the window after it was drawn.
struct GraphRequests {
    // Move the Log Monitor to this time (s): set by a click on a plot.
    std::optional<double> log_time;
    // A local command for the command layer ("@log.go=..." from a bookmark).
    std::optional<std::string> local_command;
    // The user moved the time axis: stop following live data.
    bool view_changed = false;
    // The hovered (snapped) time and the label shown for the snapped sample.
    std::optional<double> hover_time;
    std::optional<std::string> hover_label;
    // Decoding has not reached the newest frame: draw again soon.
    bool repaint = false;
    // The toolbar's CSV button was clicked: the window asks for the target path.
    bool csv_export = false;
    // A console warning naming listed signals the loaded DBCs do not know.
    std::optional<std::string> warning;
};

}  // namespace narvo
