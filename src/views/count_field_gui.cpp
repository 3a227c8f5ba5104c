#include "views/count_field.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "widgets/unsigned_drag.hpp"

namespace narvo {

bool count_field(const char* id, std::uint64_t& value, CountRange range, float drag_speed) {
    // The text being typed, kept while its field holds the keyboard (one field
    // at a time can).
    static ImGuiID draft_owner = 0;
    static std::int64_t draft = 0;

    // The signed type reads "-5" as -5 (an unsigned one would wrap it).
    const ImGuiID text_id = ImGui::GetID(id);
    std::int64_t shown = draft_owner == text_id ? draft : drag_copy(value);
    const std::int64_t low = drag_copy(range.min);
    const std::int64_t high = drag_copy(range.max);
    const bool edited = drag_speed > 0.0F ? ImGui::DragScalar(id, ImGuiDataType_S64, &shown, drag_speed, &low, &high)
                                          : ImGui::InputScalar(id, ImGuiDataType_S64, &shown);
    // A drag applies as it goes; typed text waits.
    const bool typing = drag_speed > 0.0F ? ImGui::TempInputIsActive(text_id) : ImGui::GetActiveID() == text_id;
    if (typing) {
        draft_owner = text_id;
        draft = shown;
        return false;
    }
    if (draft_owner != text_id && !edited) return false;
    if (draft_owner == text_id) draft_owner = 0;  // typing ended: Enter, Tab, a click elsewhere
    const std::uint64_t next = clamp_dragged(shown, range.min, range.max);
    const bool changed = next != value;
    value = next;
    return changed;
}

}  // namespace narvo
