#include "views/signal_graph/plots_gui.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "plot/axis.hpp"
#include "views/signal_graph/shared_plot_gui.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

void show_overlay_plot(GraphState& state, const GraphPanelContext& ctx, const GraphFrameSignals& signals, plot::Rect outer,
                       plot::Range x, GraphRequests& out) {
    const SharedPlot shared = start_shared_plot(state, signals.visible, outer, plot::Bounds{x, {0.0, 1.0}}, true);
    // With a signal selected (and drawn) the ticks give its real values and
    // the axis title is its label in its colour; else they give the first
    // drawn signal's values under the normalised title.
    std::optional<plot::Range> real_range;
    if (!shared.lines.empty()) real_range = shared.lines.front().normalized_over;
    std::string title = "Value (Normalized)";
    ImU32 title_color = plot::plot_colors(state.dark).title;
    for (std::size_t i = 0; state.selected_key && i < shared.owners.size(); ++i) {
        if (shared.owners[i]->key != *state.selected_key) continue;
        real_range = shared.lines[i].normalized_over;
        title = shared.owners[i]->hover_text;
        title_color = to_imgui(shared.owners[i]->color);
    }
    const plot::ValueTickText ticks = [&real_range](double position, double step) {
        return plot::format_value_tick(real_range, true, position, step);
    };
    finish_shared_plot(state, ctx, shared, SharedPlotAxis{&ticks, title, 10.0F, title_color, false}, out);
}

}  // namespace narvo
