#pragma once

// The one window that fills the host window's work area, with no padding,
// rounding, border, title or move of its own; the window and the package
// runner both draw inside it.

namespace narvo {

// Begins the filling window `id` with the editor's window flags
// (ImGuiWindowFlags) added to the fixed ones; the caller ends it.
void begin_host_window(const char* id, int extra_flags);

}  // namespace narvo
