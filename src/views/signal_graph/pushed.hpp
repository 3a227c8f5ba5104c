#pragma once

// The graph's other sources: values pushed with their own time stamps (XCP
// variables) rather than decoded from frames. Each has a graph key of its own
// (bus 2147483648 for XCP, a hashed id, the source's text) for its colour,
// its hidden state and its series; the series takes the new samples of the
// source's queue in the pushed-sample history each frame.

#include <string>
#include <vector>

#include "series/store.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/plotted.hpp"

namespace narvo {

inline constexpr BusNumber kXcpGraphBus = 2147483648u;

// One other source of a graph as the window describes it.
struct PushedGraphSource {
    DataSourceId source;
    bool resolved = false;  // the source names a value the window knows: only then is it plotted
    std::string label;          // "XCP::{session name}::{element path}"
    std::string channel_label;  // "XCP Bus {channel}"
    std::string unit;
    PlotValueKind value_kind = PlotValueKind::Float;
};

// The graph key of a source that is not a DBC signal.
SignalKey graph_signal_key_of_source(const DataSourceId& source);

// Takes the source's new samples into its series (restarted when the
// history no longer holds where it stopped); keeps at most 1,000,000 points
// once 1,100,000 are reached. True when points were added.
bool extend_pushed_series(GraphSeries& series, const SourceSampleQueue& queue);

// The series of every source brought up to date from the history.
void extend_pushed_graph_series(SeriesStore& store, const std::vector<PushedGraphSource>& sources);

// The plotted signals of the resolved sources, in list order.
std::vector<PlottedSignal> plotted_pushed_signals(const std::vector<PushedGraphSource>& sources, const SeriesStore& store,
                                                  const SignalColorMap& colors);

}  // namespace narvo
