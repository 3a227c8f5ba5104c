/*
 * Copies the column order, hidden columns and widths between the view state and the project
 * config; only loading normalizes them, while saving writes the state just as it stands.
 */
#include "app/signal_tree_project.hpp"

namespace narvo {

void write_signal_tree_columns_to_project(const SignalTreeState& state, ProjectConfig& project) {
    project.signal_columns = state.columns.order;
    project.signal_hidden_columns = state.columns.hidden;
    project.signal_column_widths = state.columns.widths;
}

void signal_tree_columns_from_project(const ProjectConfig& project, SignalTreeState& state) {
    state.columns.order = project.signal_columns;
    state.columns.hidden = project.signal_hidden_columns;
    state.columns.widths = project.signal_column_widths;
    normalize_signal_columns(state.columns);
}

}  // namespace narvo
