/*
 * Paints one logic block as a node: a body shaped by its kind, a plate behind the caption of round
 * bodies, the input and output dots, the title, the caption and the resize grip. It works in
 * screen coordinates on the caller's draw list and changes nothing in the block. Later calls cover
 * earlier ones, so the body has to come first and the texts after the plate.
 */
#include <string>

#include "app_builder/labels.hpp"
#include "views/app_builder/drawing.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

// Selection outranks the disabled look, and that outranks the colour of the kind, so a selected
// block does not show by its fill that it is disabled.
ImU32 node_fill(const GuiBlock& block, bool selected) {
    if (selected) return to_imgui(palette::builder_selected_fill);
    if (!block.enabled) return to_imgui(palette::builder_disabled_node_fill);
    // The variant's index picks the colour, so a new block kind without one stops the build. The
    // check covers the count only; the order must match the variant's alternatives by hand.
    static_assert(palette::builder_node_fills.size() == std::variant_size_v<GuiBlockKind>);
    return to_imgui(palette::builder_node_fills[block.kind.index()]);
}

}  // namespace

void draw_gui_block_node(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiBlock& block, bool selected, bool link_source) {
    const ImU32 fill = node_fill(block, selected);
    // The source of a pending link gets the same outline as a selected block, but its fill stays
    // as it was.
    const bool marked = selected || link_source;
    const ImU32 outline = to_imgui(marked ? palette::builder_selected_outline : palette::builder_outline);
    const float outline_width = marked ? 2.0F : 1.0F;
    const ImVec2 centre((min.x + max.x) / 2.0F, (min.y + max.y) / 2.0F);
    const float h = max.y - min.y;
    const std::string caption = gui_block_caption(block.kind);
    const bool round = std::holds_alternative<GuiOnAppStart>(block.kind) || std::holds_alternative<GuiEndBlock>(block.kind);
    if (std::holds_alternative<GuiOnAppStart>(block.kind)) {
        // The radius comes from the height alone: 50 high gives 23, whatever the width.
        draw->AddCircleFilled(centre, 0.46F * h, fill);
        draw->AddCircle(centre, 0.46F * h, outline, 0, outline_width);
    } else if (std::holds_alternative<GuiConditionBlock>(block.kind)) {
        // The corners run clockwise on screen from the top, the order ImGui expects for a filled
        // convex shape.
        const ImVec2 points[] = {ImVec2(centre.x, min.y), ImVec2(max.x, centre.y), ImVec2(centre.x, max.y), ImVec2(min.x, centre.y)};
        draw->AddConvexPolyFilled(points, 4, fill);
        draw->AddPolyline(points, 4, outline, ImDrawFlags_Closed, outline_width);
    } else if (std::holds_alternative<GuiEndBlock>(block.kind)) {
        draw->AddCircle(centre, 0.46F * h, outline, 0, outline_width);
        draw->AddCircleFilled(centre, 0.25F * h, fill);
        draw->AddCircle(centre, 0.25F * h, outline, 0, outline_width);
    } else {
        draw->AddRectFilled(min, max, fill, 4.0F);
        draw->AddRect(min, max, outline, 4.0F, 0, outline_width);
    }
    // A round body leaves the light caption on the canvas paper beside it:
    // the caption gets a plate in the body's colours.
    if (round && !caption.empty()) {
        // Measured at 11.5, the size the caption is drawn with below; the two must change
        // together. The text starts at (14, 20) from the corner, so the plate leaves 4 at each
        // side and 2 above and below: a caption 60 wide spans 14 to 74 on a plate from 10 to 78.
        const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(11.5F, FLT_MAX, 0.0F, caption.data(), caption.data() + caption.size());
        const ImVec2 plate_min(min.x + 10.0F, min.y + 18.0F);
        const ImVec2 plate_max(min.x + 18.0F + extent.x, min.y + 22.0F + extent.y);
        draw->AddRectFilled(plate_min, plate_max, fill, 4.0F);
        draw->AddRect(plate_min, plate_max, outline, 4.0F, 0, outline_width);
    }
    draw->AddCircleFilled(ImVec2(min.x + 8.0F, centre.y), 4.5F, to_imgui(palette::builder_input_dot));
    draw->AddCircleFilled(ImVec2(max.x - 8.0F, centre.y), 4.5F, to_imgui(palette::builder_selected_outline));
    draw_gui_text_at(draw, 9.5F, ImVec2(min.x + 14.0F, min.y + 5.0F), {0, 0}, to_imgui(palette::builder_badge), gui_block_title(block));
    draw_gui_text_at(draw, 11.5F, ImVec2(min.x + 14.0F, min.y + 20.0F), {0, 0}, to_imgui(palette::builder_card_text), caption);
    draw_gui_resize_grip(draw, max);
}

}  // namespace narvo
