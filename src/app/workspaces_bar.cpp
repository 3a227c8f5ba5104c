#include "app/workspaces_bar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "base/text_trim.hpp"

namespace narvo {
bool add_workspace(AnalyzerApp& app) {
    if (app.workspaces.size() >= kMaxWorkspaces) return false;
    app.workspaces.push_back(Workspace{next_workspace_name(app.workspaces), dock::DockState::empty()});
    app.active_workspace_index = app.workspaces.size() - 1;
    app.renaming_workspace.reset();
    return true;
}

bool remove_active_workspace(AnalyzerApp& app) {
    if (app.workspaces.size() <= 1) return false;
    const std::size_t i = std::min(app.active_workspace_index, app.workspaces.size() - 1);
    app.workspaces.erase(app.workspaces.begin() + static_cast<std::ptrdiff_t>(i));
    app.active_workspace_index = std::min(i, app.workspaces.size() - 1);
    app.renaming_workspace.reset();
    return true;
}

void commit_workspace_rename(AnalyzerApp& app) {
    const auto index = std::exchange(app.renaming_workspace, std::nullopt);
    if (!index || *index >= app.workspaces.size()) return;
    std::string& name = app.workspaces[*index].name;
    name = std::string(trim_unicode(name));
    if (name.empty()) name = fmt::format("Workspace {}", *index + 1);
}

}  // namespace narvo
