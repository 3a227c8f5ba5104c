#include "views/signal_tree/project_record.hpp"

#include "views/signal_tree/tree.hpp"

namespace narvo {

void apply_signal_tree_record(const SignalTreeProjectRecord& record, SignalTreeState& state) {
    state.columns.order = record.signal_columns;
    state.columns.hidden = record.signal_hidden_columns;
    state.columns.widths = record.signal_column_widths;
    normalize_signal_columns(state.columns);
}

void collect_signal_tree_record(const SignalTreeState& state, SignalTreeProjectRecord& record) {
    record.signal_columns = state.columns.order;
    record.signal_hidden_columns = state.columns.hidden;
    record.signal_column_widths = state.columns.widths;
}

}  // namespace narvo
