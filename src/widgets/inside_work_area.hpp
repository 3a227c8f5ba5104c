#pragma once

// Keeps popups and floating windows that are placed by hand inside the
// window's work area (Dear ImGui), by the size they had when last drawn.

#include <imgui.h>

namespace narvo {

// `at` moved left or up so that the window `window_name`, placed there, lies
// inside the main viewport's work area; `at` itself while its size is unknown.
ImVec2 inside_work_area(ImVec2 at, const char* window_name);
// The same for the popup `popup_id` (an id of the current ID stack, as BeginPopup takes).
ImVec2 popup_inside_work_area(ImVec2 at, const char* popup_id);
// Called before BeginPopup of a popup placed when it opened: when its last
// drawn rectangle reaches past the work area, it is moved back inside.
void keep_popup_inside_work_area(const char* popup_id);

}  // namespace narvo
