#pragma once

// The "DBC Editor" window in the window's frame.

#include "dbc/bus_catalogue.hpp"
#include "ui/dbc_editor/window.hpp"

namespace narvo {

// Drawing code: shows the window while it is open and returns its requests.
DbcEditorRequests dbc_editor_window_step(DbcEditorState& editor, BusCatalogue& buses);

}  // namespace narvo
