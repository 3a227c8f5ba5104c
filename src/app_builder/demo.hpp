#pragma once

// The demo app "Engine Measurement Monitor": two buttons that start and stop
// the measurement, a status label, an engine-speed gauge on bus 1 and a table
// of CRC checks filled from the built-in scripts' system variables.

#include "app_builder/block.hpp"
#include "app_builder/widget.hpp"

#include <vector>

namespace narvo {

std::vector<GuiWidget> demo_app_widgets();
std::vector<GuiBlock> demo_app_blocks();
std::vector<GuiBlockConnection> demo_app_connections();

}  // namespace narvo
