#include "views/calibration/project_record.hpp"

#include "views/calibration/definitions.hpp"

namespace narvo {

void apply_calibration_record(const ProjectConfig& project, CalibrationState& state) {
    replace_calibration_workspace(state, project.xcp_workspace);
    start_saved_definition_loads(state);
}

void store_calibration_record(const CalibrationState& state, ProjectConfig& project) {
    project.xcp_workspace = state.workspace;
}

}  // namespace narvo
