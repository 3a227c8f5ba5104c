#pragma once

// The Calibration tab's keys in the project file: "xcp_workspace", the
// sessions of the open project (project/config.hpp holds the typed record;
// load and save rules in project/load_rules.cpp), and the XCP entries of
// "graph_selected_xcp_sources", the XCP variables each Signal Graph plots.

#include "base/console_sink.hpp"
#include "project/config.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

// A loaded project's sessions become the window's; running workers end, the
// tab's window state starts over and the saved definitions start loading.
void apply_calibration_record(const ProjectConfig& project, XcpEngine& xcp, CalibrationState& tab, const ConsoleSink& console);
// The window's sessions and graph XCP sources, as the project stores them;
// entries of other kinds in the graphs' lists stay as they are.
void store_calibration_record(const XcpEngine& xcp, ProjectConfig& project);

}  // namespace narvo
