#pragma once

// The Signal Tree's column layout travels with the project file (keys
// signal_columns, signal_hidden_columns and signal_column_widths).

#include "project/config.hpp"
#include "views/signal_tree/tree.hpp"

namespace narvo {

void write_signal_tree_columns_to_project(const SignalTreeState& state, ProjectConfig& project);
// Replaces the layout with the project's (its defaults where a key was absent),
// completed at once as every frame would: the order holds every column and at
// least one shows. Completing it here keeps the saved-state baseline taken
// after the load from differing from the first frame's layout.
void signal_tree_columns_from_project(const ProjectConfig& project, SignalTreeState& state);

}  // namespace narvo
