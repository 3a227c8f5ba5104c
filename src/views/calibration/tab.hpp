#pragma once

// The body of a Calibration tab: the top bar of the selected session (session
// selector, add and remove, connection light, status, last problem), its
// settings grid with the definition rows, and the available and managed
// variables side by side with a splitter between them. Everything beyond
// in-place edits is raised as the state's pending action.

#include <optional>
#include <span>

#include "hardware/config.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

void draw_calibration_tab(XcpEngine& xcp, CalibrationState& state, std::span<const HardwareChannelConfig> inputs);

// The available pane's width in a body `available` wide: the stored width, or
// a third of the body, kept within 260 and the room the managed pane needs.
float catalog_pane_width(float available, std::optional<float> stored);

// After Hex/Dec changed: every pending tune text that parses in the old radix
// is written in the new one; other texts stay as typed.
void convert_tune_inputs_radix(const XcpEngine& xcp, CalibrationState& state, bool old_hex);

}  // namespace narvo
