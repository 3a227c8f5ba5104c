#pragma once

// Which item of a canvas the pointer is on. Later items in document order lie
// on top; of one item the resize handle (the 12 x 12 corner) comes before
// the output dot of a node, which comes before the body.

#include "app_builder/document.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace narvo {

enum class GuiHitPart : std::uint8_t { Body, Resize, Output };

struct GuiHit {
    std::size_t index = 0;
    GuiHitPart part = GuiHitPart::Body;
    friend bool operator==(const GuiHit&, const GuiHit&) = default;
};

// `p` in canvas units.
std::optional<GuiHit> hit_gui_widget(const std::vector<GuiWidget>& widgets, GuiVec2 p);
std::optional<GuiHit> hit_gui_node(const std::vector<GuiBlock>& blocks, GuiVec2 p);

}  // namespace narvo
