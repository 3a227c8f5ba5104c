/*
 * Prepares one graph for drawing: it updates the signal index, the hidden set, the colours and the
 * decoded series, then settles the time window and refreshes the drawing buffers for it. The order
 * matters, because fitting the window needs the decoded signals and the buffers need the window.
 */
#include "views/signal_graph/frame_signals.hpp"

#include <algorithm>
#include <utility>

#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/pushed_sources.hpp"
#include "views/signal_graph/signal_index.hpp"

namespace narvo {

namespace {

// While following, the drawing buffers reach this far back from the newest frame.
constexpr double kFollowFloorSeconds = 30.0;

}  // namespace

PreparedGraphFrame prepare_graph_frame(GraphState& state, const GraphPanelContext& ctx, float width) {
    PreparedGraphFrame out;
    out.warning = refresh_graph_signal_index(state.signal_index, state.selected_signals, ctx.databases);
    const std::vector<SignalKey>& known = state.signal_index->known;
    const std::vector<SignalKey> pushed_keys = pushed_graph_keys(ctx.pushed_sources);
    if (!state.hidden_signals.empty()) {
        std::vector<SignalKey> all_keys = state.selected_signals;
        // Pushed sources can be hidden too, so their keys must be listed or pruning would treat
        // them as gone.
        all_keys.insert(all_keys.end(), pushed_keys.begin(), pushed_keys.end());
        prune_hidden_signals(state.hidden_signals, all_keys);
    }
    // Comes before decoding and before the plotted signals are built, as both are given this
    // colour map.
    assign_graph_signal_colors(state.selected_signals, pushed_keys, ctx.colors);
    take_pushed_samples(ctx.series, ctx.pushed_sources);

    // Series up to date, then the time window this frame shows.
    const bool following = ctx.measuring && ctx.follow && !ctx.frames.empty();
    const double newest = newest_frame_time(ctx.frames).value_or(0.0);
    const GraphDecodeResult decoded =
        decode_graph_series(ctx.series, ctx.colors, known, ctx.databases, ctx.frames,
                            ctx.measuring || !ctx.loaded_log_open, ctx.breaks);
    GraphFrameSignals& signals = out.signals;
    signals.all = plotted_graph_signals(known, ctx.databases, ctx.bus_aliases, ctx.series, ctx.colors,
                                        state.linked_time_marker);
    for (PlottedSignal& pushed : plotted_pushed_sources(ctx.pushed_sources, ctx.series, ctx.colors, state.linked_time_marker)) {
        signals.all.push_back(std::move(pushed));
    }
    // Following wins over a requested fit and replaces the window on every frame.
    if (following) {
        state.x_range = TimeRange{newest - kFollowWindowSeconds, newest};
    } else if (state.fit_requested || !state.x_range) {
        if (const auto span = visible_data_span(signals.all, state.hidden_signals)) {
            // Data at a single instant has no width, so it gets one second around it: 4 s becomes
            // 3.5 to 4.5 s.
            state.x_range = span->first < span->second ? *span : TimeRange{span->first - 0.5, span->first + 0.5};
            state.fitted_y_range.reset();  // a window fitted anew fits the values in it
        }
    }
    // With the newest frame at 100 s the floor is 70 s.
    const double follow_floor = following ? newest - kFollowFloorSeconds : 0.0;
    const std::uint64_t point_target = drawing_point_target(width);
    refresh_drawing_buffers(ctx.series, known, state.x_range, follow_floor, point_target);
    refresh_pushed_drawing_buffers(ctx.series, ctx.pushed_sources, state.x_range, follow_floor, point_target);
    for (const PlottedSignal& s : signals.all) {
        // These point into signals.all, which must not grow from here on.
        if (!state.hidden_signals.contains(s.key)) signals.visible.push_back(&s);
    }
    out.pending = decoded.pending;
    return out;
}

bool any_visible_drawing(const GraphFrameSignals& signals) {
    // A signal may have no drawing buffer, so null is tested before empty.
    return std::any_of(signals.visible.begin(), signals.visible.end(),
                       [](const PlottedSignal* s) { return s->drawing != nullptr && !s->drawing->empty(); });
}

}  // namespace narvo
