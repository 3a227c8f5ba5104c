#pragma once

// What the workspaces bar does to the window's workspaces; drawing is separate.

#include <cstddef>
#include <optional>
#include <vector>

#include "app/workspace.hpp"

namespace narvo {

// The window's workspaces, the active one and the one being renamed, borrowed for a call.
struct WorkspaceList {
    std::vector<Workspace>& workspaces;
    std::size_t& active;
    std::optional<std::size_t>& renaming;
};

// Appends an empty workspace with the next free "Workspace {n}" name, makes it
// active and ends any rename. Refused (false) when eight exist.
bool add_workspace(WorkspaceList list);
// Removes the active workspace with its layout; refused (false) when only one is left.
bool remove_active_workspace(WorkspaceList list);
// Ends the rename in progress: the name is trimmed, and a blank name becomes
// "Workspace {position + 1}".
void commit_workspace_rename(WorkspaceList list);

}  // namespace narvo
