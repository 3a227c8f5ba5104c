#pragma once

// The grab hand a widget asks the window to show over the pointer this frame
// (Dear ImGui has no such shape): the window reads the request of the frame
// last built and shows the open or closed hand over Dear ImGui's own cursor.

namespace narvo {

enum class GrabCursor { None, Open, Closed };

// Asks for `shape` in the frame being built (the last request of a frame wins).
void request_grab_cursor(GrabCursor shape);
// The shape asked for in the current context's frame being built or last
// built; None when that frame asked for none.
GrabCursor requested_grab_cursor();

}  // namespace narvo
