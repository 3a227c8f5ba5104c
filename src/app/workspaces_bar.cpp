/*
 * Changes the workspace list on behalf of the bar. The functions write through the references in
 * WorkspaceList, so the caller's own list, active index and rename state change together; adding
 * or removing also drops a pending rename, whose index might no longer fit.
 */
#include "app/workspaces_bar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

bool add_workspace(WorkspaceList list) {
    if (list.workspaces.size() >= kMaxWorkspaces) return false;
    list.workspaces.push_back(Workspace{next_workspace_name(list.workspaces), dock::DockState::empty()});
    list.active = list.workspaces.size() - 1;
    list.renaming.reset();
    return true;
}

bool remove_active_workspace(WorkspaceList list) {
    if (list.workspaces.size() <= 1) return false;
    // A stale active index is brought into range first. After the erase the right neighbour
    // becomes active, or else the new last one: with four workspaces, removing index 1 keeps 1 and
    // removing index 3 gives 2.
    const std::size_t i = std::min(list.active, list.workspaces.size() - 1);
    list.workspaces.erase(list.workspaces.begin() + static_cast<std::ptrdiff_t>(i));
    list.active = std::min(i, list.workspaces.size() - 1);
    list.renaming.reset();
    return true;
}

void commit_workspace_rename(WorkspaceList list) {
    // Cleared before the checks, so the rename ends even when its index is out of range.
    const auto index = std::exchange(list.renaming, std::nullopt);
    if (!index || *index >= list.workspaces.size()) return;
    std::string& name = list.workspaces[*index].name;
    name = std::string(trim_unicode(name));
    // Index 2 gives "Workspace 3", even if another workspace already has that name.
    if (name.empty()) name = fmt::format("Workspace {}", *index + 1);
}

}  // namespace narvo
