#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dock/dock_state.hpp"

namespace narvo {

// One named dock layout of the workspaces bar.
struct Workspace {
    std::string name;
    dock::DockState dock_state;
    friend bool operator==(const Workspace&, const Workspace&) = default;
};

inline constexpr std::size_t kMaxWorkspaces = 8;

// The layout every new workspace n starts with: the Signal Tree left and the
// Log Monitor with Transmit right in the upper 70 %, the Signal Graph with the
// Console below; all tabs use instance n and the lower group has the focus.
dock::DockState default_workspace_dock_state(std::uint64_t n);

// "Workspace 1" .. "Workspace 4" with their default layouts.
std::vector<Workspace> default_workspaces();

// The name of a workspace added to the bar: "Workspace {n}" with the smallest
// n of 1..7 no other "Workspace {n}" name takes, else 8.
std::string next_workspace_name(const std::vector<Workspace>& workspaces);

}  // namespace narvo
