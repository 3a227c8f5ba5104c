#pragma once

// Making and finding links on the logic canvas: the branch a new link takes,
// the links a click lands on, and the anchors links run between.

#include "app_builder/document.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace narvo {

// Always, but from a Condition block True while it has no True link, then
// False while it has no False link.
GuiBranch choose_gui_link_branch(const GuiAppWorkspaceState& state, std::uint64_t from);

// The node `to` was clicked while a link from `pending_link_from` waits: a
// link to another node that has none from it yet is appended after one undo
// snapshot; the wait ends in every case. False when no link was made.
bool finish_gui_link(GuiAppWorkspaceState& state, std::uint64_t to);

// A node's input anchor (left + 8, middle) and output anchor (right - 8, middle).
struct GuiNodeAnchors {
    GuiVec2 input;
    GuiVec2 output;
};

// Each block id's anchors at `origin` + its position; a later block with the same id wins.
std::unordered_map<std::uint64_t, GuiNodeAnchors> gui_node_anchors(const std::vector<GuiBlock>& blocks, GuiVec2 origin);

// Distance from `p` to the segment a-b.
float distance_to_gui_segment(GuiVec2 p, GuiVec2 a, GuiVec2 b);

// The first link of the list whose segment lies closer than 8 to `p`.
std::optional<std::size_t> gui_link_near(const std::vector<GuiBlockConnection>& links,
                                         const std::unordered_map<std::uint64_t, GuiNodeAnchors>& anchors, GuiVec2 p);

}  // namespace narvo
