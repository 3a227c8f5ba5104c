#pragma once

// The Calibration tab's key in the project file: "xcp_workspace", the
// sessions of the open project (project/config.hpp holds the typed record;
// load and save rules in project/load_rules.cpp).

#include "project/config.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

// A loaded project's sessions become the window's; running workers end, the
// tab's window state starts over and the saved definitions start loading.
void apply_calibration_record(const ProjectConfig& project, CalibrationState& state);
// The window's sessions, as the project stores them.
void store_calibration_record(const CalibrationState& state, ProjectConfig& project);

}  // namespace narvo
