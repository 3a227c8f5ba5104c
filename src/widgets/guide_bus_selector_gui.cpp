/*
 * Draws one row of bus choices and writes a clicked bus into the caller's optional.
 */
#include "widgets/guide_bus_selector.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace narvo {

void show_guide_bus_selector(const DbcDatabaseMap& dbcs, std::optional<std::int32_t>& chosen) {
    ImGui::TextUnformatted("Bus");
    for (const BusNumber bus : buses_with_dbc(dbcs)) {
        ImGui::SameLine();
        const std::string label = fmt::format("Bus {}", bus);
        // An empty choice equals no bus, so nothing is highlighted.
        const bool selected = chosen == static_cast<std::int32_t>(bus);
        // Sized to its label, as a zero width would fill the row.
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_None, ImGui::CalcTextSize(label.c_str())))
            chosen = static_cast<std::int32_t>(bus);
    }
}

}  // namespace narvo
