#pragma once

// The Signal Tree's keys in the project file: its column layout
// ("signal_columns", "signal_hidden_columns", "signal_column_widths").

#include <set>
#include <vector>

#include "json/record.hpp"
#include "views/signal_tree/columns_json.hpp"

namespace narvo {

struct SignalTreeState;

struct SignalTreeProjectRecord {
    std::vector<SignalColumn> signal_columns = default_signal_columns();
    std::set<SignalColumn> signal_hidden_columns;
    SignalColumnWidths signal_column_widths = default_signal_column_widths();
};

// Replaces the layout with the record's, completed at once as every frame
// would: the order holds every column and at least one shows. Completing it
// here keeps the saved-state baseline taken after the load from differing
// from the first frame's layout.
void apply_signal_tree_record(const SignalTreeProjectRecord& record, SignalTreeState& state);
void collect_signal_tree_record(const SignalTreeState& state, SignalTreeProjectRecord& record);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<SignalTreeProjectRecord> {
    using R = SignalTreeProjectRecord;
    static constexpr std::string_view name = "SignalTreeProjectRecord";
    static constexpr auto fields = std::make_tuple(field("signal_columns", &R::signal_columns, kDefault),
                                                   field("signal_hidden_columns", &R::signal_hidden_columns, kDefault),
                                                   field("signal_column_widths", &R::signal_column_widths, kDefault));
};

}  // namespace narvo::json
