#include "views/calibration/project_record.hpp"

namespace narvo {

void apply_calibration_record(const ProjectConfig& project, CalibrationState& state) {
    replace_calibration_workspace(state, project.xcp_workspace);
}

void store_calibration_record(const CalibrationState& state, ProjectConfig& project) {
    project.xcp_workspace = state.workspace;
}

}  // namespace narvo
