/*
 * Creates links between blocks and finds the one under a point. finish_gui_link completes a
 * waiting link and asks choose_gui_link_branch for its branch. For hit tests, gui_node_anchors
 * gives the end points per block id, and gui_link_near measures each link against them with
 * distance_to_gui_segment.
 */
#include "app_builder/links.hpp"

#include <algorithm>
#include <cmath>

namespace narvo {

GuiBranch choose_gui_link_branch(const GuiAppWorkspaceState& state, std::uint64_t from) {
    const auto source = std::ranges::find(state.blocks, from, &GuiBlock::id);
    if (source == state.blocks.end() || !std::holds_alternative<GuiConditionBlock>(source->kind)) return GuiBranch::Always;
    const auto has = [&](GuiBranch branch) {
        return std::ranges::any_of(state.connections, [&](const GuiBlockConnection& link) {
            return link.from == from && link.branch == branch;
        });
    };
    // A Condition's first link gets True, its second False and a third Always; if the True link is
    // deleted, the next one takes True again.
    if (!has(GuiBranch::True)) return GuiBranch::True;
    if (!has(GuiBranch::False)) return GuiBranch::False;
    return GuiBranch::Always;
}

bool finish_gui_link(GuiAppWorkspaceState& state, std::uint64_t to) {
    if (!state.pending_link_from) return false;
    const std::uint64_t from = *state.pending_link_from;
    state.pending_link_from.reset();
    if (from == to) return false;
    // The branch is not compared, so a Condition cannot lead to the same node through both True
    // and False.
    const bool exists = std::ranges::any_of(state.connections, [&](const GuiBlockConnection& link) {
        return link.from == from && link.to == to;
    });
    if (exists) return false;
    const GuiBranch branch = choose_gui_link_branch(state, from);
    // Taken after the checks, so a refused link leaves no undo step, and before the append, so
    // undo removes the link.
    state.push_undo_snapshot();
    state.connections.push_back(GuiBlockConnection{from, to, branch});
    return true;
}

std::unordered_map<std::uint64_t, GuiNodeAnchors> gui_node_anchors(const std::vector<GuiBlock>& blocks, GuiVec2 origin) {
    std::unordered_map<std::uint64_t, GuiNodeAnchors> anchors;
    anchors.reserve(blocks.size());
    for (const GuiBlock& block : blocks) {
        const float left = origin[0] + block.position[0];
        const float middle = origin[1] + block.position[1] + block.size[1] / 2.0F;
        // At origin 0, a block at (100, 50) sized 160 by 40 gets input (108, 70) and output (252,
        // 70).
        anchors[block.id] = GuiNodeAnchors{{left + 8.0F, middle}, {left + block.size[0] - 8.0F, middle}};
    }
    return anchors;
}

float distance_to_gui_segment(GuiVec2 p, GuiVec2 a, GuiVec2 b) {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    const float length2 = dx * dx + dy * dy;
    // A segment without length would divide by zero below.
    if (length2 == 0.0F) return std::hypot(p[0] - a[0], p[1] - a[1]);
    // The nearest point's share of the way from a to b, held to the segment. With a (0, 0), b (10,
    // 0) and p (13, 4), 1.3 becomes 1 and the distance is 5.
    const float t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2, 0.0F, 1.0F);
    return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

std::optional<std::size_t> gui_link_near(const std::vector<GuiBlockConnection>& links,
                                         const std::unordered_map<std::uint64_t, GuiNodeAnchors>& anchors, GuiVec2 p) {
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto from = anchors.find(links[i].from);
        const auto to = anchors.find(links[i].to);
        // A link whose block is missing has no segment to hit.
        if (from == anchors.end() || to == anchors.end()) continue;
        if (distance_to_gui_segment(p, from->second.output, to->second.input) < 8.0F) return i;
    }
    return std::nullopt;
}

}  // namespace narvo
