#pragma once

// The App Builder tab (drawing code): the toolbar, the Copy AI Guide and
// Paste AI App windows, the palette, the widget and logic canvases, the
// inspector and a widget's appearance window. Every App Builder tab of the
// window shows the one App Builder state. The Delete key deletes the
// selection and Ctrl+Z undoes, while no field has the keyboard.

#include "app_builder/document.hpp"
#include "app_builder/values.hpp"
#include "can/bus_number.hpp"
#include "dbc/database.hpp"
#include "dbc/signal_lookup.hpp"
#include "script/workspace.hpp"

#include <string>
#include <vector>

namespace narvo {

struct ViewUiMetrics;

struct AppBuilderTabInputs {
    GuiLatestFrames& latest_frames;  // told which branches its signal-bound widgets read
    const DbcDatabaseMap& dbcs;
    const BusAliasMap& aliases;
    const std::vector<SignalEntry>& graph_selections;
    std::vector<std::string> script_names;
    const std::vector<SystemVariable>& system_variables;
    GuiAppWorkspaceState& state;
    const ViewUiMetrics& metrics;
};

// What the tab asks the window for: a file to save or open a package with.
struct AppBuilderTabRequests {
    bool choose_save_path = false;
    bool choose_open_path = false;
};

AppBuilderTabRequests show_app_builder_tab(const AppBuilderTabInputs& inputs);

}  // namespace narvo
