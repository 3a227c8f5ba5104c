#include "app/workspaces_bar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"

namespace narvo {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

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
    const auto first = std::ranges::find_if_not(name, is_space);
    const auto last = std::find_if_not(name.rbegin(), name.rend(), is_space).base();
    name = first < last ? std::string(first, last) : std::string();
    if (name.empty()) name = fmt::format("Workspace {}", *index + 1);
}

}  // namespace narvo
