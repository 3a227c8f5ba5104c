#pragma once

// One source of a graph prepared for drawing in the current frame.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "series/points.hpp"
#include "series/source_id.hpp"
#include "views/signal_graph/colors.hpp"

namespace narvo {

enum class PlotValueKind : std::uint8_t { Signed = 0, Unsigned = 1, Float = 2 };

struct PlottedSignal {
    SignalKey key;
    std::string name;           // the signal's or variable's own name: the CSV export's signal column
    std::string label;          // "Message::Signal"
    std::string channel_label;  // the bus alias, else "Bus N"
    std::string hover_text;     // "label [channel]"
    std::string unit;
    std::string value_descriptions;  // "0 = Off\n1 = On"
    PlotValueKind value_kind = PlotValueKind::Float;
    Rgba color;
    SharedGraphPoints points;  // every point of the source, time-sorted
    const GraphPoints* drawing = nullptr;  // the reduced copy for the window shown (owned by the series store)
    std::optional<GraphPoint> latest;
    std::optional<double> value_at_time;  // at the graph's value time, when set
    std::optional<std::pair<double, double>> value_range;
};

}  // namespace narvo
