#pragma once

// The body of a Calibration tab: the top bar of the selected session (session
// selector, add and remove, connection light, status, last problem), its
// transport and definition file, and its managed variables with their live
// values. Everything beyond the selection is raised as the state's pending action.

#include "views/calibration/state.hpp"

namespace narvo {

void draw_calibration_tab(CalibrationState& state);

// The live value of a managed variable as shown: decimal, or "0x" and
// upper-case hexadecimal for integers when hex display is on; "-" without a value.
std::string format_calibration_live_value(const SampleValue* value, bool hex);

}  // namespace narvo
