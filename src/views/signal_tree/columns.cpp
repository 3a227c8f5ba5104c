#include "views/signal_tree/columns.hpp"

#include <algorithm>

#include "views/columns.hpp"

namespace narvo {

std::string_view signal_column_name(SignalColumn column) {
    switch (column) {
        case SignalColumn::Name: return "Name";
        case SignalColumn::CH: return "CH";
        case SignalColumn::ID: return "ID";
        case SignalColumn::Min: return "Min";
        case SignalColumn::Max: return "Max";
    }
    return "Name";
}

std::string_view signal_column_label(SignalColumn column) {
    switch (column) {
        case SignalColumn::Name: return "Msg Name";
        case SignalColumn::CH: return "Bus";
        case SignalColumn::ID: return "Id(h)";
        case SignalColumn::Min: return "Min";
        case SignalColumn::Max: return "Max";
    }
    return "Msg Name";
}

float signal_column_min_width(SignalColumn column) {
    switch (column) {
        case SignalColumn::Name: return 100.0f;
        case SignalColumn::CH: return 40.0f;
        case SignalColumn::ID:
        case SignalColumn::Min:
        case SignalColumn::Max: return 72.0f;
    }
    return 40.0f;
}

std::vector<SignalColumn> default_signal_columns() { return {std::begin(kAllSignalColumns), std::end(kAllSignalColumns)}; }

SignalColumnWidths default_signal_column_widths() {
    return {{SignalColumn::Name, 200.0f}, {SignalColumn::CH, 100.0f}, {SignalColumn::ID, 100.0f},
            {SignalColumn::Min, 100.0f},  {SignalColumn::Max, 100.0f}};
}

void ensure_signal_columns(std::vector<SignalColumn>& order) {
    for (SignalColumn column : kAllSignalColumns) {
        if (std::find(order.begin(), order.end(), column) == order.end()) order.push_back(column);
    }
}

std::vector<SignalColumn> normalize_signal_columns(SignalColumnLayout& layout) {
    ensure_signal_columns(layout.order);
    std::vector<SignalColumn> visible = visible_columns(layout.order, layout.hidden);
    if (visible.empty()) {
        layout.hidden.clear();
        visible = layout.order;
    }
    return visible;
}

std::string signal_table_id(std::uint64_t project_load_count, const std::vector<SignalColumn>& order) {
    std::string id = "signal_table_" + std::to_string(project_load_count) + "_[";
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) id += ", ";
        id += signal_column_name(order[i]);
    }
    return id + "]";
}

float signal_column_start_width(const SignalColumnWidths& widths, SignalColumn column) {
    const auto found = widths.find(column);
    if (found == widths.end() || !(found->second >= 0.0f) || found->second > 1.0e6f) return 100.0f;
    return std::max(found->second, signal_column_min_width(column));
}

}  // namespace narvo
