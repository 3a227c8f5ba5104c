#pragma once

// The sources a graph plots besides its DBC signals (XCP variables, system
// variables): their graph keys, their series taken from the store's pushed
// samples, and their plotted entries. The window resolves each source's
// labels; one it cannot resolve keeps its series but is not plotted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "series/store.hpp"
#include "views/signal_graph/colors.hpp"
#include "views/signal_graph/plotted.hpp"

namespace narvo {

// The bus of a graph key that is not a DBC signal (the stored forms' -2147483648 and -2147483647).
inline constexpr BusNumber kXcpGraphBus = 0x8000'0000U;
inline constexpr BusNumber kSystemVariableGraphBus = 0x8000'0001U;

// The graph key of a source: a DBC signal's own key; an XCP variable's or a
// system variable's marker bus, the 32-bit FNV-1a hash of its identity and
// "XCP::{session}::{variable}" or "SYS::{name}".
SignalKey graph_signal_key_of_source(const DataSourceId& source);

// How a graph names and draws one pushed source.
struct PushedSourceLabels {
    std::string name;           // the variable's own name, "speed"
    std::string label;          // path label, "SYS::speed"
    std::string channel_label;  // "Script"
    std::string hover_text;     // "System Variable::speed"
    std::string unit;
    PlotValueKind value_kind = PlotValueKind::Float;
};

struct GraphPushedSource {
    DataSourceId source;
    std::optional<PushedSourceLabels> labels;  // none: not resolved, not plotted
};

PushedSourceLabels system_variable_labels(const std::string& name);

// Brings the series of each source that is not a DBC signal up to date with
// its pushed samples: a series whose count of taken samples lies outside the
// samples still kept starts again from the oldest kept one; infinite values
// and non-finite times add no point; past 1,100,000 points the oldest go so
// that 1,000,000 remain.
void take_pushed_samples(SeriesStore& store, std::span<const GraphPushedSource> sources);

// Rebuilds the drawing buffers of the sources' series when their points or
// their window changed at all.
void refresh_pushed_drawing_buffers(SeriesStore& store, std::span<const GraphPushedSource> sources,
                                    std::optional<std::pair<double, double>> shown, double follow_floor,
                                    std::uint64_t target);

// The graph keys of the sources that are not DBC signals, in list order.
std::vector<SignalKey> pushed_graph_keys(std::span<const GraphPushedSource> sources);

// One plotted entry per resolved source, in list order.
std::vector<PlottedSignal> plotted_pushed_sources(std::span<const GraphPushedSource> sources, const SeriesStore& store,
                                                  const SignalColorMap& colors, std::optional<double> reference_time);

}  // namespace narvo
