#pragma once

// The stored JSON form of workspaces and dock layouts (project keys
// "workspaces" and "dock_state").

#include <optional>
#include <string_view>
#include <vector>

#include "app/workspace.hpp"
#include "json/value.hpp"
#include "project/config.hpp"  // zero_null_coordinates

namespace narvo {

json::Value dock_state_to_value(const dock::DockState& state);
json::Result<dock::DockState> dock_state_from_value(const json::Value& value);

json::Value serialize_workspaces_field(const std::optional<std::vector<Workspace>>& workspaces);

// Reads a JSON array of tab texts.
json::Result<std::vector<TabId>> read_tab_list(const json::Value& value);


}  // namespace narvo
