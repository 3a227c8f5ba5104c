#pragma once

// A floating window that is sized to its content, or placed by its size,
// takes a few frames to show as it should: Dear ImGui hides a new window (and
// a popup each time it opens) for its first frame, sizes it from the content
// of the frame before, and a window placed by its last size moves once that
// size is known. An idle window draws only the frames it is asked for, so the
// drawing of a window that opens without input (on a timer) asks for frames
// until the window is still.

namespace narvo {

// Called inside such a window, just before its End: whether it needs another
// frame to show settled (hidden this frame, its size not yet its content's, or
// moved since the last frame).
bool window_settling();

}  // namespace narvo
