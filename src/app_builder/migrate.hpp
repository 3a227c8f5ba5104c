#pragma once

// Rewriting the older block kinds and actions of a document as current ones.

#include "app_builder/document.hpp"

namespace narvo {

// Log, StartMeasurement, StopMeasurement and SendFrame blocks become Action
// blocks; SetWidgetText, SetWidgetStatus and SetWidgetProgress become Set
// blocks (a progress fraction becomes a percentage); the StartMeasurement and
// StopMeasurement actions become Measurement actions. Ids, names, places and
// enabled flags stay. Returns how many blocks changed.
std::size_t migrate_legacy_gui_blocks(GuiAppWorkspaceState& document);

}  // namespace narvo
