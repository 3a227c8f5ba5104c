/*
 * Draws the popup with ImGui and turns clicks and committed text into requests, changing no bus
 * data itself. The exception is the number in the add field, which the drag widget edits in place.
 * Requests are set here but not reset, so the caller must pass in a fresh object for each frame.
 */
#include "ui/dbc_popup/bus_popup.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "widgets/button.hpp"
#include "widgets/font_face.hpp"
#include "widgets/text_field.hpp"
#include "widgets/unsigned_drag.hpp"

namespace narvo {

void draw_dbc_bus_popup(const DbcPopupRect& anchor, const std::vector<DbcPopupRow>& rows, BusNumber& bus_to_add,
                        DbcPopupRequests& out) {
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    // At least 600 wide, or as wide as the anchor, but kept within the screen less 16 and not
    // below 200: a 100-wide anchor gives 600 on a 1280 screen and 484 on a 500 one.
    const float min_width = std::min(std::max(anchor.x1 - anchor.x0, 600.0f), std::max(200.0f, screen.x - 16.0f));
    // The inner max keeps the upper bound from falling below 8, since std::clamp needs ordered
    // bounds. On a 1280 screen with width 600, the left edge stops at 672.
    ImGui::SetNextWindowPos(ImVec2(std::clamp(anchor.x0, 8.0f, std::max(8.0f, screen.x - min_width - 8.0f)), anchor.y1));
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(std::max(min_width, screen.x - 16.0f), std::max(60.0f, screen.y - anchor.y1 - 8.0f)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoCollapse;
    ImGui::Begin(kDbcBusPopupWindow, nullptr, flags);
    ImGui::TextUnformatted("Map DBC files and set aliases for each Bus detected in logs or hardware.");
    ImGui::TextDisabled("Bus and Alias are shared with Hardware Inputs, logs, graphs and TX.");
    ImGui::Separator();
    // The extra one is the header line. Past 220 the child window scrolls, which keeps the add row
    // below it in view.
    const float grid_height = std::min(220.0f, ImGui::GetFrameHeightWithSpacing() * float(rows.size() + 1) + 8.0f);
    ImGui::BeginChild("##dbc_bus_rows", ImVec2(min_width - 16.0f, grid_height), false);
    if (ImGui::BeginTable("##dbc_bus_grid", 4, ImGuiTableFlags_SizingFixedFit)) {
        // The table has four columns and TableNextColumn wraps to a new line after the fourth, so
        // the header and the bus rows must fill exactly four cells each.
        for (const char* header : {"Bus", "Alias", "DBC File", "Action"}) {
            ImGui::TableNextColumn();
            face_text(FontFace::Bold, 0.0F, header);
        }
        for (const auto& row : rows) {
            // The widget labels repeat from row to row; the bus number tells their IDs apart, so
            // rows must not share a bus.
            ImGui::PushID(static_cast<int>(row.bus));
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::Text("Bus %u", row.bus);
            ImGui::TableNextColumn();
            // The alias counts once committed, so blanks between words survive the trimming.
            if (auto alias = committed_text_field("##alias", "Alias", row.alias, 140)) out.alias = std::pair(row.bus, *alias);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.file.c_str());
            ImGui::TableNextColumn();
            if (button("Open", {.hover = "Load DBC"})) out.open_dbc = row.bus;
            ImGui::SameLine();
            if (button("Clear", {.hover = "Clear DBC mapping"})) out.clear = row.bus;
            ImGui::PopID();
        }
        // EndTable belongs inside the if, whereas EndChild and End must run whatever their Begin
        // calls returned.
        ImGui::EndTable();
    }
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Add Bus:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    drag_unsigned("##bus_to_add", bus_to_add, 1, 32, 0.25f, "Bus %lld");
    ImGui::SameLine();
    if (button("Add", {.hover = "Manually add this Bus to map a DBC"})) out.add_bus = true;
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    if (button("DBC Editor", {.hover = "Open integrated DBC editor"})) out.open_editor = true;
    ImGui::End();
}

}  // namespace narvo
