#pragma once

// Opening a stored app that is in preview: when any of its blocks reaches
// outside the app (measurement, frames, scripts), its external actions start
// disabled, and its hardware actions wait for the user's consent, so an app
// nobody approved never acts on its own.

#include "app_builder/document.hpp"

namespace narvo {

// Whether any block starts or stops the measurement, sends a frame or runs a script.
bool gui_app_has_external_actions(const GuiAppWorkspaceState& document);

// For a document in preview: awaits the user's consent to hardware actions;
// disables external actions, with "External actions disabled for safety (Safe
// Preview)." in the event log, when it has any.
void guard_opened_gui_app(GuiAppWorkspaceState& document);

}  // namespace narvo
