#pragma once

// What the workspaces bar does to the window record; drawing is separate.

namespace narvo {

class AnalyzerApp;

// Appends an empty workspace with the next free "Workspace {n}" name, makes it
// active and ends any rename. Refused (false) when eight exist.
bool add_workspace(AnalyzerApp& app);
// Removes the active workspace with its layout; refused (false) when only one is left.
bool remove_active_workspace(AnalyzerApp& app);
// Ends the rename in progress: the name is trimmed, and a blank name becomes
// "Workspace {position + 1}".
void commit_workspace_rename(AnalyzerApp& app);

}  // namespace narvo
