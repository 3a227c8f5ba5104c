#include "app_builder/editor_layout.hpp"
#include "app_builder/hit_test.hpp"
#include "app_builder/links.hpp"
#include "app_builder/selection.hpp"
#include "views/app_builder/canvas_input.hpp"
#include "views/app_builder/drawing.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

constexpr ImU32 kAccent = IM_COL32(112, 145, 92, 255);

GuiBlock* block_with_id(GuiAppWorkspaceState& state, std::uint64_t id) {
    const auto found = std::ranges::find(state.blocks, id, &GuiBlock::id);
    return found != state.blocks.end() ? &*found : nullptr;
}

void show_header(GuiAppWorkspaceState& state) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Logic Flow");
    if (state.is_preview) return;
    ImGui::SameLine();
    if (state.pending_link_from) {
        ImGui::TextColored(ImVec4(120 / 255.0F, 180 / 255.0F, 240 / 255.0F, 1.0F), "%s",
                           fmt::format("Choose next block for #{}", *state.pending_link_from).c_str());
        ImGui::SameLine();
        if (button("Cancel##gui_link", {.size = ButtonSize::Toolbar})) state.pending_link_from.reset();
    } else {
        ImGui::TextColored(ImVec4(130 / 255.0F, 145 / 255.0F, 160 / 255.0F, 1.0F),
                           "Click a node output dot, then click the next node");
    }
}

void move_blocks(GuiAppWorkspaceState& state, std::uint64_t id, GuiVec2 delta, GuiVec2 canvas) {
    const bool group =
        state.selected_blocks.size() >= 2 && std::ranges::find(state.selected_blocks, id) != state.selected_blocks.end();
    GuiBlock* dragged = block_with_id(state, id);
    for (GuiBlock& block : state.blocks) {
        const bool moves = group ? std::ranges::find(state.selected_blocks, block.id) != state.selected_blocks.end()
                                 : &block == dragged;
        if (moves) block.position = moved_gui_position(block.position, delta, block.size, canvas);
    }
}

void handle_edit_input(GuiAppWorkspaceState& state, ImVec2 origin, GuiVec2 canvas) {
    const ImGuiIO& io = ImGui::GetIO();
    const GuiVec2 pointer{io.MousePos.x - origin.x, io.MousePos.y - origin.y};
    GuiCanvasDrag drag = load_canvas_drag();
    if (ImGui::IsItemActivated()) {
        drag = {};
        if (const auto hit = hit_gui_node(state.blocks, pointer)) {
            const std::uint64_t id = state.blocks[hit->index].id;
            if (hit->part == GuiHitPart::Output) {
                state.pending_link_from = id;
                click_gui_block(state, id, false);
            } else {
                drag = {hit->part == GuiHitPart::Resize ? GuiCanvasGrip::Resize : GuiCanvasGrip::Body, id};
            }
        } else {
            drag.grip = GuiCanvasGrip::Marquee;
            state.marquee_start = pointer;
        }
    }
    const GuiVec2 delta{io.MouseDelta.x, io.MouseDelta.y};
    if (ImGui::IsItemActive() && (delta[0] != 0.0F || delta[1] != 0.0F) &&
        (drag.grip == GuiCanvasGrip::Body || drag.grip == GuiCanvasGrip::Resize)) {
        if (GuiBlock* block = block_with_id(state, drag.id)) {
            GuiEdits(state).record();
            if (drag.grip == GuiCanvasGrip::Resize) block->size = resized_gui_size(block->size, delta);
            else move_blocks(state, drag.id, delta, canvas);
        }
    }
    if (ImGui::IsItemDeactivated()) {
        const bool clicked = !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
        if (drag.grip == GuiCanvasGrip::Body && clicked) {
            click_gui_block(state, drag.id, io.KeyShift || io.KeyCtrl);
            finish_gui_link(state, drag.id);
        }
        if (drag.grip == GuiCanvasGrip::Marquee && state.marquee_start) {
            const GuiVec2 start = *state.marquee_start;
            if (is_gui_marquee(start, pointer)) {
                std::vector<std::uint64_t> ids;
                for (const GuiBlock& block : state.blocks)
                    if (gui_rect_meets(block.position, {std::max(block.size[0], 0.0F), std::max(block.size[1], 0.0F)}, start, pointer))
                        ids.push_back(block.id);
                set_gui_block_selection(state, std::move(ids));
            } else if (clicked) {
                clear_gui_selection(state);
                const auto anchors = gui_node_anchors(state.blocks, {0.0F, 0.0F});
                if (const auto link = gui_link_near(state.connections, anchors, pointer))
                    state.selected_connection = GuiConnectionEnds{state.connections[*link].from, state.connections[*link].to};
            }
        }
        state.marquee_start.reset();
        drag = {};
    }
    store_canvas_drag(drag);
}

struct LinkLook {
    ImU32 colour;
    float width;
    float length;
    float half_width;
};

LinkLook link_look(GuiBranch branch, bool selected) {
    if (selected) return {IM_COL32(100, 180, 240, 255), 3.5F, 14.0F, 6.5F};
    switch (branch) {
        case GuiBranch::True: return {IM_COL32(82, 180, 110, 255), 2.0F, 12.0F, 5.0F};
        case GuiBranch::False: return {IM_COL32(220, 90, 80, 255), 2.0F, 12.0F, 5.0F};
        case GuiBranch::Always: break;
    }
    return {IM_COL32(92, 150, 210, 255), 2.0F, 12.0F, 5.0F};
}

void draw_links(ImDrawList* draw, const GuiAppWorkspaceState& state, ImVec2 origin) {
    const auto anchors = gui_node_anchors(state.blocks, {origin.x, origin.y});
    for (const GuiBlockConnection& link : state.connections) {
        const auto from = anchors.find(link.from);
        const auto to = anchors.find(link.to);
        if (from == anchors.end() || to == anchors.end()) continue;
        const bool selected = !state.is_preview && state.selected_connection == GuiConnectionEnds{link.from, link.to};
        const LinkLook look = link_look(link.branch, selected);
        const ImVec2 a(from->second.output[0], from->second.output[1]);
        const ImVec2 b(to->second.input[0], to->second.input[1]);
        draw->AddLine(a, b, look.colour, look.width);
        ImVec2 u(b.x - a.x, b.y - a.y);
        const float length = std::hypot(u.x, u.y);
        if (length > 0.0F) u = ImVec2(u.x / length, u.y / length);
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
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 end(origin.x + canvas[0], origin.y + canvas[1]);
    ImGui::InvisibleButton("gui_logic_canvas", ImVec2(canvas[0], canvas[1]));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 clip_min = draw->GetClipRectMin();
    const ImVec2 clip_max = draw->GetClipRectMax();
    const int grey = std::min<int>(metrics.border_gray, 155);
    draw->AddRectFilled(origin, end, IM_COL32(246, 245, 239, 255), metrics.corner_radius);
    draw->AddRect(origin, end, IM_COL32(grey, grey, grey, 255), metrics.corner_radius, 0, 1.5F);
    draw->AddLine(ImVec2(origin.x + 1.0F, origin.y + 1.0F), ImVec2(end.x - 1.0F, origin.y + 1.0F), kAccent, 3.0F);
    draw->AddRect(ImVec2(std::max(clip_min.x, origin.x) + 1.0F, std::max(clip_min.y, origin.y) + 1.0F),
                  ImVec2(std::min(clip_max.x, end.x) - 1.0F, std::min(clip_max.y, end.y) - 1.0F), kAccent, metrics.corner_radius,
                  0, 1.5F);
    if (!state.is_preview) {
        drop_gui_palette_item(state, GuiArea{origin.x, origin.y, end.x, end.y}, true);
        handle_edit_input(state, origin, canvas);
    }
    draw_links(draw, state, origin);
    // Nodes wholly outside the visible part of the canvas are not drawn; the
    // margin holds what a node draws beside its body (output dot, outline).
    constexpr float kNodeMargin = 16.0F;
    for (const GuiBlock& block : state.blocks) {
        const ImVec2 min(origin.x + block.position[0], origin.y + block.position[1]);
        const ImVec2 max(min.x + block.size[0], min.y + block.size[1]);
        if (max.x + kNodeMargin < clip_min.x || min.x - kNodeMargin > clip_max.x || max.y + kNodeMargin < clip_min.y ||
            min.y - kNodeMargin > clip_max.y)
            continue;
        const bool edit = !state.is_preview;
        draw_gui_block_node(draw, min, max, block, edit && is_gui_block_selected(state, block.id),
                            edit && state.pending_link_from == block.id);
    }
    if (!state.is_preview && state.marquee_start && ImGui::IsItemActive()) {
        const GuiVec2 start = *state.marquee_start;
        draw_gui_marquee(draw, ImVec2(origin.x + start[0], origin.y + start[1]), ImGui::GetIO().MousePos);
    }
    ImGui::EndChild();
}

}  // namespace narvo
