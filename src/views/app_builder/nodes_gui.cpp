#include <string>

#include "app_builder/labels.hpp"
#include "views/app_builder/drawing.hpp"

namespace narvo {

namespace {

ImU32 node_fill(const GuiBlock& block, bool selected) {
    if (selected) return IM_COL32(45, 70, 95, 255);
    if (!block.enabled) return IM_COL32(48, 38, 38, 255);
    constexpr ImU32 kByKind[] = {
        IM_COL32(28, 58, 44, 255),  IM_COL32(40, 48, 58, 255), IM_COL32(30, 58, 68, 255), IM_COL32(34, 54, 62, 255),
        IM_COL32(42, 52, 38, 255),  IM_COL32(58, 50, 30, 255), IM_COL32(44, 42, 48, 255), IM_COL32(46, 40, 54, 255),
        IM_COL32(40, 44, 48, 255),  IM_COL32(38, 46, 50, 255), IM_COL32(38, 46, 50, 255), IM_COL32(46, 40, 54, 255),
        IM_COL32(44, 42, 48, 255),  IM_COL32(44, 42, 48, 255), IM_COL32(44, 42, 48, 255), IM_COL32(68, 40, 40, 255)};
    return kByKind[block.kind.index()];
}

}  // namespace

void draw_gui_block_node(ImDrawList* draw, ImVec2 min, ImVec2 max, const GuiBlock& block, bool selected, bool link_source) {
    const ImU32 fill = node_fill(block, selected);
    const bool marked = selected || link_source;
    const ImU32 outline = marked ? IM_COL32(120, 180, 240, 255) : IM_COL32(86, 94, 104, 255);
    const float outline_width = marked ? 2.0F : 1.0F;
    const ImVec2 centre((min.x + max.x) / 2.0F, (min.y + max.y) / 2.0F);
    const float h = max.y - min.y;
    const std::string caption = gui_block_caption(block.kind);
    const bool round = std::holds_alternative<GuiOnAppStart>(block.kind) || std::holds_alternative<GuiEndBlock>(block.kind);
    if (std::holds_alternative<GuiOnAppStart>(block.kind)) {
        draw->AddCircleFilled(centre, 0.46F * h, fill);
        draw->AddCircle(centre, 0.46F * h, outline, 0, outline_width);
    } else if (std::holds_alternative<GuiConditionBlock>(block.kind)) {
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
        const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(11.5F, FLT_MAX, 0.0F, caption.data(), caption.data() + caption.size());
        const ImVec2 plate_min(min.x + 10.0F, min.y + 18.0F);
        const ImVec2 plate_max(min.x + 18.0F + extent.x, min.y + 22.0F + extent.y);
        draw->AddRectFilled(plate_min, plate_max, fill, 4.0F);
        draw->AddRect(plate_min, plate_max, outline, 4.0F, 0, outline_width);
    }
    draw->AddCircleFilled(ImVec2(min.x + 8.0F, centre.y), 4.5F, IM_COL32(82, 120, 150, 255));
    draw->AddCircleFilled(ImVec2(max.x - 8.0F, centre.y), 4.5F, IM_COL32(120, 180, 240, 255));
    draw_gui_text_at(draw, 9.5F, ImVec2(min.x + 14.0F, min.y + 5.0F), {0, 0}, IM_COL32(165, 180, 196, 255), gui_block_title(block));
    draw_gui_text_at(draw, 11.5F, ImVec2(min.x + 14.0F, min.y + 20.0F), {0, 0}, IM_COL32(235, 240, 246, 255), caption);
    draw_gui_resize_grip(draw, max);
}

}  // namespace narvo
