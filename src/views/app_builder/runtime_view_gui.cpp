/*
 * Draws the running app into a scrolling child window that fills the space left. The layout
 * functions give the bounds, canvas size and origin, and each widget is then drawn in its own
 * child at its clamped rectangle. Clicks are gathered during drawing and become requests in the
 * document once the body is closed.
 */
#include "views/app_builder/runtime_view.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "views/app_builder/runtime_layout.hpp"
#include "views/app_builder/widget_drawing.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

void show_app_package_body(GuiAppWorkspaceState& document) {
    const std::optional<GuiRect> bounds = gui_app_bounds(document.widgets);
    const GuiVec2 content = gui_app_content_size(bounds);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool open = ImGui::BeginChild("##gui_app_body", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PopStyleVar();
    if (!open) {
        // ImGui needs EndChild even when BeginChild returns false.
        ImGui::EndChild();
        return;
    }
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const ImVec2 canvas_min = ImGui::GetCursorScreenPos();
    // The canvas is never smaller than the content, so centring cannot push widgets past its top
    // left: content 920 wide in an area of 600 gives a canvas of 920 that scrolls.
    const ImVec2 canvas_size(std::max(available.x, content[0]), std::max(available.y, content[1]));
    ImGui::Dummy(canvas_size);
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(canvas_min, ImVec2(canvas_min.x + canvas_size.x, canvas_min.y + canvas_size.y),
                          gui_paint_color(document.app_style.background_color));

    const GuiVec2 origin = gui_app_origin({canvas_min.x, canvas_min.y}, {canvas_size.x, canvas_size.y}, content, bounds);
    std::vector<std::uint64_t> clicked;
    for (const std::size_t index : gui_app_drawing_order(document.widgets)) {
        GuiWidget& widget = document.widgets[index];
        const GuiRect rect = clamped_gui_widget_rect(widget);
        ImGui::SetCursorScreenPos(ImVec2(origin[0] + rect.min_x, origin[1] + rect.min_y));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imgui(palette::transparent));
        // The index keeps the child windows apart even if two widgets share an ID.
        const std::string id = fmt::format("##gui_widget_{}_{}", index, widget.id);
        if (ImGui::BeginChild(id.c_str(), ImVec2(rect.width(), rect.height()), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
            if (draw_gui_widget(widget)) clicked.push_back(widget.id);
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    // Queued after the loop, so the request list does not change while widgets are being drawn.
    for (const std::uint64_t id : clicked) document.pending_requests.push_back(GuiWidgetClickRequest{id});
}

}  // namespace narvo
