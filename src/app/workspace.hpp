#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dock/state.hpp"
#include "json/value.hpp"

namespace narvo {

// One named dock layout of the workspaces bar.
struct Workspace {
    std::string name;
    dock::DockState dock_state;
    friend bool operator==(const Workspace&, const Workspace&) = default;

    // The stored form (an object with "name" and "dock_state"), written and
    // read in app/dock/state_json.cpp.
    json::Value to_json_value() const;
    // The value of the project key "workspaces": null gives no list, an array
    // the workspaces in order; anything else is an error.
    static json::Result<std::optional<std::vector<Workspace>>> from_json_value(const json::Value& value);
    static json::Result<std::optional<std::vector<Workspace>>> from_json_text(std::string_view text);
};

// Instance numbers of the Log Monitor / Signal Graph tabs of a layout, surface
// by surface, node by node, in tab-bar order (repeats kept).
std::vector<std::uint64_t> log_monitor_tab_instances(const dock::DockState& layout);
std::vector<std::uint64_t> signal_graph_tab_instances(const dock::DockState& layout);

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
