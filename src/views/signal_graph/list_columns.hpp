#pragma once

// The columns of a graph's signal list: their stored names, minimum and
// default widths, the widths a graph keeps (stored per graph in the project),
// and the texts of the number cells.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "series/source_id.hpp"

namespace narvo {

enum class GraphSignalColumn : std::uint8_t { Visible, Name, CH, ID, Value, Min, Max, Remove };
inline constexpr std::size_t kGraphSignalColumnCount = 8;
// The spacer column after the eight, not resizable.
inline constexpr float kGraphListSpacerWidth = 16.0F;
// The width of a column the stored widths leave out.
inline constexpr float kGraphColumnFallbackWidth = 72.0F;

using GraphColumnWidths = std::map<GraphSignalColumn, float>;

// "Visible", "Name", "CH", "ID", "Value", "Min", "Max", "Remove".
std::string_view graph_signal_column_name(GraphSignalColumn column);
std::optional<GraphSignalColumn> graph_signal_column_from_name(std::string_view name);
// Visible and Remove 24, Name 120, the others 42.
float graph_signal_column_min_width(GraphSignalColumn column);
// The widths of a graph that has none stored: Visible 28, Name 260, CH, ID,
// Value, Min and Max 72, Remove 34.
GraphColumnWidths default_graph_column_widths();
// The width a column starts at: the stored one, else 72; never below its minimum.
float graph_column_start_width(const GraphColumnWidths& widths, GraphSignalColumn column);

// The stored form: an object of column names to widths. Reading skips
// unknown names and values that are not finite numbers.
json::Value graph_column_widths_value(const GraphColumnWidths& widths);
GraphColumnWidths graph_column_widths_from_value(const json::Value& value);

// The sort order of the list, set by the Name, CH and ID headers.
enum class GraphSortColumn : std::uint8_t { Name = 0, Id = 1, Bus = 2 };
enum class GraphSortDirection : std::uint8_t { Ascending = 0, Descending = 1, Unsorted = 2 };

// The list's sort order; Unsorted keeps the graph's selection order whatever
// the column holds.
struct GraphSignalSort {
    GraphSortColumn column = GraphSortColumn::Name;
    GraphSortDirection direction = GraphSortDirection::Unsorted;

    friend bool operator==(const GraphSignalSort&, const GraphSignalSort&) = default;
};

// The sort after a click on `clicked`'s header: repeated clicks on one header
// cycle ascending, descending, unsorted; a click on another header sorts it
// ascending.
GraphSignalSort next_graph_sort(GraphSignalSort sort, GraphSortColumn clicked);

// "Sig", "Bus" or "Id(h)", followed by " ^" or " v" while the list is sorted
// by that column.
std::string graph_sort_header_text(GraphSortColumn column, GraphSignalSort sort);

// Decimals of the Value, Min and Max cells from the value range's span:
// 3 without a range or for a span of 0, not finite or at least 0.01; 4 from
// 0.001, 5 from 0.0001, 6 below.
int graph_list_decimals(std::optional<std::pair<double, double>> range);
// The ID cell: a DBC signal's message id in upper-case hex without prefix or
// leading zeros; "XCP" for an XCP variable and "SYS" for a system variable.
std::string graph_list_id_text(const SignalKey& key);

}  // namespace narvo
