/*
 * Converts between the signal list's column state and what is stored or shown: widths to and from
 * JSON, the sort state to header captions, and value ranges and signal keys to cell formatting.
 * Every function is pure and the only shared state is the constant name table, whose entries serve
 * as the JSON keys. Widths are read from JSON unclamped, and the minimum is applied only when a
 * column's starting width is asked for.
 */
#include "views/signal_graph/list_columns.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "views/signal_graph/pushed_sources.hpp"

namespace narvo {

namespace {

// Indexed by the enumerator's value, so the order must match GraphSignalColumn. Renaming an entry
// makes widths stored under the old name be skipped on reading.
constexpr std::array<std::string_view, kGraphSignalColumnCount> kGraphColumnNames = {"Visible", "Name", "CH",  "ID",
                                                                          "Value",   "Min",  "Max", "Remove"};

constexpr const char* header_name(GraphSortColumn column) {
    switch (column) {
        case GraphSortColumn::Name: return "Sig";
        case GraphSortColumn::Id: return "Id(h)";
        case GraphSortColumn::Bus: return "Bus";
    }
    return "";
}

}  // namespace

GraphSignalSort next_graph_sort(GraphSignalSort sort, GraphSortColumn clicked) {
    const bool same = sort.column == clicked;
    GraphSortDirection next = GraphSortDirection::Ascending;
    // A different header, or the same one while Unsorted, matches neither test and keeps
    // Ascending. For example, Name/Descending clicked on Id gives Id/Ascending.
    if (same && sort.direction == GraphSortDirection::Ascending) next = GraphSortDirection::Descending;
    if (same && sort.direction == GraphSortDirection::Descending) next = GraphSortDirection::Unsorted;
    return GraphSignalSort{clicked, next};
}

std::string graph_sort_header_text(GraphSortColumn column, GraphSignalSort sort) {
    std::string text = header_name(column);
    if (sort.column == column && sort.direction != GraphSortDirection::Unsorted) {
        text += sort.direction == GraphSortDirection::Ascending ? " ^" : " v";
    }
    return text;
}

std::string_view graph_signal_column_name(GraphSignalColumn column) { return kGraphColumnNames[static_cast<std::size_t>(column)]; }

std::optional<GraphSignalColumn> graph_signal_column_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kGraphColumnNames.size(); ++i) {
        if (kGraphColumnNames[i] == name) return static_cast<GraphSignalColumn>(i);
    }
    return std::nullopt;
}

float graph_signal_column_min_width(GraphSignalColumn column) {
    switch (column) {
        case GraphSignalColumn::Visible:
        case GraphSignalColumn::Remove: return 24.0F;
        case GraphSignalColumn::Name: return 120.0F;
        default: return 42.0F;
    }
}

GraphColumnWidths default_graph_column_widths() {
    return {{GraphSignalColumn::Visible, 28.0F}, {GraphSignalColumn::Name, 260.0F}, {GraphSignalColumn::CH, 72.0F},
            {GraphSignalColumn::ID, 72.0F},      {GraphSignalColumn::Value, 72.0F}, {GraphSignalColumn::Min, 72.0F},
            {GraphSignalColumn::Max, 72.0F},     {GraphSignalColumn::Remove, 34.0F}};
}

float graph_column_start_width(const GraphColumnWidths& widths, GraphSignalColumn column) {
    const auto found = widths.find(column);
    // The finite check must come before the max: a NaN as its first argument would be returned
    // unchanged.
    const float width = found != widths.end() && std::isfinite(found->second) ? found->second : kGraphColumnFallbackWidth;
    return std::max(width, graph_signal_column_min_width(column));
}

json::Value graph_column_widths_value(const GraphColumnWidths& widths) {
    json::Value out = json::Value::object();
    for (const auto& [column, width] : widths) {
        // JSON has no number for NaN or infinity, so such a width is left out and the column later
        // starts at the fallback.
        if (std::isfinite(width)) out.push_member(std::string(graph_signal_column_name(column)), json::Value(width));
    }
    return out;
}

GraphColumnWidths graph_column_widths_from_value(const json::Value& value) {
    GraphColumnWidths widths;
    if (!value.is_object()) return widths;
    for (const json::Member& member : value.as_object()) {
        const auto column = graph_signal_column_from_name(member.key);
        if (!column || !member.value.is_number()) continue;
        const double w = member.value.as_double();
        if (std::isfinite(w)) widths[*column] = static_cast<float>(w);
    }
    return widths;
}

int graph_list_decimals(std::optional<std::pair<double, double>> range) {
    if (!range) return 3;
    const double span = std::abs(range->second - range->first);
    // The negated comparison also catches a NaN span, which span <= 0.0 would let through. A range
    // of 1.0 to 1.005 spans about 0.005 and gets 4 decimals.
    if (!(span > 0.0) || !std::isfinite(span) || span >= 0.01) return 3;
    if (span >= 0.001) return 4;
    if (span >= 0.0001) return 5;
    return 6;
}

std::string graph_list_id_text(const SignalKey& key) {
    // The two reserved bus values are tested first, since the message id is shown only for other
    // buses; there 0x1A0 gives "1A0".
    if (key.bus == kXcpGraphBus) return "XCP";
    if (key.bus == kSystemVariableGraphBus) return "SYS";
    return fmt::format("{:X}", key.message_id);
}

}  // namespace narvo
