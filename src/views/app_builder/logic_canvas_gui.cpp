/*
 * Draws the logic flow editor: a header that prompts for the next step of linking, and below it a
 * scrolling canvas with links, block nodes and the selection marquee. A single invisible button
 * spans the canvas and takes the mouse, while everything visible is painted over it through the
 * draw list. Drops and input are handled before the links and nodes are painted, so their changes
 * show in the same frame. Block positions are relative to the canvas and become screen positions
 * by adding its origin. In preview mode the drops, the input and the selection marks are all left
 * out.
 */
#include "app_builder/editor_layout.hpp"
#include "app_builder/links.hpp"
#include "app_builder/selection.hpp"
#include "views/app_builder/canvas_input.hpp"
#include "views/app_builder/drawing.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

constexpr ImU32 kAccent = to_imgui(palette::builder_logic_accent);

void show_header(GuiAppWorkspaceState& state) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Logic Flow");
    if (state.is_preview) return;
    ImGui::SameLine();
    // pending_link_from holds the id of the block a new link starts from. While it is set, the
    // header asks for the target and offers a way out; clearing it is all that cancelling takes.
    if (state.pending_link_from) {
        ImGui::TextColored(to_imgui_vec4(palette::builder_selected_outline), "%s",
                           fmt::format("Choose next block for #{}", *state.pending_link_from).c_str());
        ImGui::SameLine();
        if (button("Cancel##gui_link", {.size = ButtonSize::Toolbar})) state.pending_link_from.reset();
    } else {
        ImGui::TextColored(to_imgui_vec4(palette::builder_hint_text),
                           "Click a node output dot, then click the next node");
    }
}

// The line's colour and thickness, then the arrowhead: length runs back along the line from the
// tip, and half_width goes to either side of it.
struct LinkLook {
    ImU32 colour;
    float width;
    float length;
    float half_width;
};

// Selection overrides the branch, so a selected "Yes" link loses its own colour, though draw_links
// still writes its label. Always leaves the switch and takes the plain look at the end.
LinkLook link_look(GuiBranch branch, bool selected) {
    if (selected) return {to_imgui(palette::builder_selected_link), 3.5F, 14.0F, 6.5F};
    switch (branch) {
        case GuiBranch::True: return {to_imgui(palette::builder_yes_link), 2.0F, 12.0F, 5.0F};
        case GuiBranch::False: return {to_imgui(palette::builder_no_link), 2.0F, 12.0F, 5.0F};
        case GuiBranch::Always: break;
    }
    return {to_imgui(palette::builder_link), 2.0F, 12.0F, 5.0F};
}

void draw_links(ImDrawList* draw, const GuiAppWorkspaceState& state, ImVec2 origin) {
    const auto anchors = gui_node_anchors(state.blocks, {origin.x, origin.y});
    for (const GuiBlockConnection& link : state.connections) {
        const auto from = anchors.find(link.from);
        const auto to = anchors.find(link.to);
        // A link whose block has no anchor is passed over, not drawn to a made-up point.
        if (from == anchors.end() || to == anchors.end()) continue;
        const bool selected = !state.is_preview && state.selected_connection == GuiConnectionEnds{link.from, link.to};
        const LinkLook look = link_look(link.branch, selected);
        const ImVec2 a(from->second.output[0], from->second.output[1]);
        const ImVec2 b(to->second.input[0], to->second.input[1]);
        draw->AddLine(a, b, look.colour, look.width);
        // Makes u the unit vector along the link. When both ends coincide it stays zero, which
        // avoids a division by zero and shrinks the arrowhead to a point.
        ImVec2 u(b.x - a.x, b.y - a.y);
        const float length = std::hypot(u.x, u.y);
        if (length > 0.0F) u = ImVec2(u.x / length, u.y / length);
        // The normal to the link spreads the arrowhead's base. From (0, 0) to (100, 0) with length
        // 12 and half width 5, u is (1, 0), n is (0, 1), the base lies at (88, 0) and the corners
        // at (88, 5) and (88, -5).
        const ImVec2 n(-u.y, u.x);
        const ImVec2 base(b.x - look.length * u.x, b.y - look.length * u.y);
        draw->AddTriangleFilled(b, ImVec2(base.x + look.half_width * n.x, base.y + look.half_width * n.y),
                                ImVec2(base.x - look.half_width * n.x, base.y - look.half_width * n.y), look.colour);
        if (link.branch != GuiBranch::Always)
            draw_gui_text_at(draw, 10.0F, ImVec2((a.x + b.x) / 2.0F, (a.y + b.y) / 2.0F - 10.0F), {0.5F, 0.5F}, look.colour,
                             link.branch == GuiBranch::True ? "Yes" : "No");
    }
}

}  // namespace

void show_gui_logic_canvas(GuiAppWorkspaceState& state, float width, float height, const ViewUiMetrics& metrics) {
    show_header(state);
    const float area = std::max(height - ImGui::GetFrameHeightWithSpacing(), 1.0F);
    const GuiVec2 canvas = gui_logic_canvas_size(state.blocks, width, area);
    ImGui::BeginChild("gui_logic_canvas_scroll", ImVec2(width, area), false, ImGuiWindowFlags_HorizontalScrollbar);
    // Must be read before the button below moves the cursor. It shifts as the child scrolls, which
    // is what carries the blocks along.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 end(origin.x + canvas[0], origin.y + canvas[1]);
    // Its size gives the child its scroll range. The IsItemActive test near the end asks about the
    // last item submitted, so no other ImGui item may come between the two.
    ImGui::InvisibleButton("gui_logic_canvas", ImVec2(canvas[0], canvas[1]));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 clip_min = draw->GetClipRectMin();
    const ImVec2 clip_max = draw->GetClipRectMax();
    const ImVec2 visible_min(std::max(clip_min.x, origin.x), std::max(clip_min.y, origin.y));
    const ImVec2 visible_max(std::min(clip_max.x, end.x), std::min(clip_max.y, end.y));
    // Stores the visible part in canvas coordinates: with the clip edge at x = 100 and the origin
    // scrolled to -100, the view starts at 200.
    state.logic_canvas_view = GuiArea{visible_min.x - origin.x, visible_min.y - origin.y, visible_max.x - origin.x,
                                      visible_max.y - origin.y};
    draw_gui_canvas_chrome(draw, origin, end, visible_min, visible_max, to_imgui(palette::builder_logic_canvas_fill), kAccent, metrics);
    if (!state.is_preview) {
        drop_gui_palette_item(state, GuiArea{visible_min.x, visible_min.y, visible_max.x, visible_max.y}, GuiVec2{origin.x, origin.y},
                              true);
        handle_gui_canvas_input(state, GuiCanvas::Logic, origin, canvas);
    }
    draw_links(draw, state, origin);
    // Nodes wholly outside the visible part of the canvas are not drawn; the
    // margin holds what a node draws beside its body (output dot, outline).
    constexpr float kNodeMargin = 16.0F;
    // Takes the request and clears it at once, so the view jumps in one frame only and the user
    // can scroll away afterwards.
    const std::optional<std::uint64_t> scroll_to = std::exchange(state.scroll_to_block, std::nullopt);
    for (const GuiBlock& block : state.blocks) {
        const ImVec2 min(origin.x + block.position[0], origin.y + block.position[1]);
        const ImVec2 max(min.x + block.size[0], min.y + block.size[1]);
        // A block just added comes into view, the editor row scrolled with the canvas.
        if (scroll_to == block.id) scroll_gui_item_into_view(min, max);
        // With the left clip edge at 100, a node ending at x = 90 is still drawn, since 106
        // reaches the edge; one ending at 80 is skipped.
        if (max.x + kNodeMargin < clip_min.x || min.x - kNodeMargin > clip_max.x || max.y + kNodeMargin < clip_min.y ||
            min.y - kNodeMargin > clip_max.y)
            continue;
        const bool edit = !state.is_preview;
        draw_gui_block_node(draw, min, max, block, edit && is_gui_block_selected(state, block.id),
                            edit && state.pending_link_from == block.id);
    }
    if (!state.is_preview && state.marquee_start && ImGui::IsItemActive()) {
        // The start is kept relative to the canvas, so that corner stays with the content if the
        // view scrolls during the drag; the other corner follows the mouse in screen coordinates.
        const GuiVec2 start = *state.marquee_start;
        draw_gui_marquee(draw, ImVec2(origin.x + start[0], origin.y + start[1]), ImGui::GetIO().MousePos);
    }
    ImGui::EndChild();
}

}  // namespace narvo
