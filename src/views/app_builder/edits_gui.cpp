#include "views/app_builder/edits.hpp"

#include "widgets/text_field.hpp"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

void GuiEdits::record() {
    const ImGuiID item = ImGui::GetItemID();
    const bool active = ImGui::IsItemActive();
    // The gesture's item, also in the frame it lets go.
    if (state_.undo_gesture_item == item) return;
    state_.push_undo_snapshot();
    state_.undo_gesture_item = active ? std::optional<std::uint32_t>(item) : std::nullopt;
}

bool GuiEdits::number(const char* label, float& value, float speed, float low, float high, const char* format) {
    const bool ranged = low < high;
    float shown = ranged && std::isfinite(value) ? std::clamp(value, low, high) : value;
    if (!ImGui::DragFloat(label, &shown, speed, low, high, format, ranged ? ImGuiSliderFlags_AlwaysClamp : 0)) return false;
    if (!std::isfinite(shown) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::number(const char* label, double& value, float speed, double low, double high, const char* format) {
    const bool ranged = low < high;
    double shown = ranged && std::isfinite(value) ? std::clamp(value, low, high) : value;
    if (!ImGui::DragScalar(label, ImGuiDataType_Double, &shown, speed, ranged ? &low : nullptr, ranged ? &high : nullptr,
                           format, ranged ? ImGuiSliderFlags_AlwaysClamp : 0))
        return false;
    if (!std::isfinite(shown) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::integer(const char* label, std::uint64_t& value, float speed, std::uint64_t low, std::uint64_t high,
                       const char* format) {
    std::uint64_t shown = std::clamp(value, low, high);
    if (!ImGui::DragScalar(label, ImGuiDataType_U64, &shown, speed, &low, &high, format, ImGuiSliderFlags_AlwaysClamp))
        return false;
    shown = std::clamp(shown, low, high);
    if (shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::integer(const char* label, std::int32_t& value, float speed, std::int32_t low, std::int32_t high,
                       const char* format) {
    std::int32_t shown = std::clamp(value, low, high);
    if (!ImGui::DragScalar(label, ImGuiDataType_S32, &shown, speed, &low, &high, format, ImGuiSliderFlags_AlwaysClamp))
        return false;
    shown = std::clamp(shown, low, high);
    if (shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::hex(const char* label, std::uint32_t& value, int digits) {
    std::uint32_t shown = value;
    const char* format = digits >= 3 ? "%03X" : "%02X";
    if (!ImGui::DragScalar(label, ImGuiDataType_U32, &shown, 0.25F, nullptr, nullptr, format,
                           ImGuiSliderFlags_None) || shown == value)
        return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::slider(const char* label, float& value, float low, float high) {
    float shown = std::isfinite(value) ? std::clamp(value, low, high) : low;
    if (!ImGui::SliderFloat(label, &shown, low, high, "%.3f", ImGuiSliderFlags_AlwaysClamp)) return false;
    if (!std::isfinite(shown) || shown == value) return false;
    record();
    value = shown;
    return true;
}

bool GuiEdits::text(const char* id, std::string& value, float width, const char* hint) {
    std::string shown = value;
    if (!text_field(id, hint, shown, width > 0.0F ? width : ImGui::GetContentRegionAvail().x)) return false;
    record();
    value = std::move(shown);
    return true;
}

bool GuiEdits::check(const char* label, bool& value) {
    bool shown = value;
    if (!ImGui::Checkbox(label, &shown)) return false;
    record();
    value = shown;
    return true;
}

std::optional<std::size_t> GuiEdits::choose(const char* id, std::string_view face, std::span<const std::string_view> labels,
                                            std::optional<std::size_t> highlighted, float width) {
    if (width > 0.0F) ImGui::SetNextItemWidth(width);
    const std::string face_text(face);
    std::optional<std::size_t> chosen;
    if (ImGui::BeginCombo(id, face_text.c_str())) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string label(labels[i]);
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(label.c_str(), highlighted == i)) {
                record();
                chosen = i;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

bool GuiEdits::color(const char* id, GuiColor& value) {
    float rgba[4];
    for (std::size_t i = 0; i < 4; ++i) rgba[i] = static_cast<float>(value[i]) / 255.0F;
    if (!ImGui::ColorEdit4(id, rgba, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar)) return false;
    GuiColor shown;
    for (std::size_t i = 0; i < 4; ++i)
        shown[i] = static_cast<std::uint8_t>(std::lround(std::clamp(rgba[i], 0.0F, 1.0F) * 255.0F));
    if (shown == value) return false;
    record();
    value = shown;
    return true;
}

}  // namespace narvo
