/*
 * Builds the dock layouts and names that workspaces start with. Each default workspace uses its
 * number n both in its name and as the instance of its tabs, so two defaults share no instance
 * number. Naming goes by the names in use, not by positions, so a number is free again once its
 * workspace is renamed or removed.
 */
#include "app/workspace.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

dock::DockState default_workspace_dock_state(std::uint64_t n) {
    dock::DockState state = dock::DockState::with_tabs({TabId{TabKind::LogMonitor, n}, TabId{TabKind::Transmit, n}});
    dock::Tree& tree = *state.main_tree();
    tree.split(0, dock::SplitSide::Left, 0.5f, dock::Node::leaf({TabId{TabKind::SignalTree, n}}));
    // Node 0 is split a second time, so this cut goes below the pair made by the first split and
    // the lower group spans the full width. The index returned here is what focus() needs to
    // select that group.
    const std::size_t last =
        tree.split(0, dock::SplitSide::Below, 0.7f, dock::Node::leaf({TabId{TabKind::SignalGraph, n}, TabId{TabKind::Console, n}}));
    state.focus(0, last);
    return state;
}

std::vector<std::uint64_t> log_monitor_tab_instances(const dock::DockState& layout) { return layout.tab_instances(TabKind::LogMonitor); }

std::vector<std::uint64_t> signal_graph_tab_instances(const dock::DockState& layout) {
    return layout.tab_instances(TabKind::SignalGraph);
}

std::vector<Workspace> default_workspaces() {
    std::vector<Workspace> out;
    for (std::uint64_t n = 1; n <= 4; ++n) out.push_back(Workspace{fmt::format("Workspace {}", n), default_workspace_dock_state(n)});
    return out;
}

std::string next_workspace_name(const std::vector<Workspace>& workspaces) {
    constexpr std::string_view prefix = "Workspace ";
    std::array<bool, 9> taken{};
    for (const Workspace& ws : workspaces) {
        if (!ws.name.starts_with(prefix)) continue;
        std::string_view rest = trim_unicode(std::string_view(ws.name).substr(prefix.size()));
        // One plus sign and leading zeros are accepted, so "Workspace +03" takes 3, while
        // "Workspace 3b" takes nothing.
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // A number too large for 64 bits is reported through ec and marks nothing; the range check
        // keeps the index inside the array.
        if (ec == std::errc() && value < taken.size()) taken[value] = true;
    }
    for (std::uint64_t n = 1; n <= 7; ++n) {
        if (!taken[n]) return fmt::format("Workspace {}", n);
    }
    // Reached when 1 to 7 are taken. add_workspace calls this with at most seven workspaces, so
    // each then holds one of those numbers and 8 is free.
    return "Workspace 8";
}

}  // namespace narvo
