#include "views/ai/parts.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "views/ai/chat_layout.hpp"
#include "views/ai/drawing.hpp"
#include "widgets/button.hpp"

namespace narvo::ai_tab {

namespace {

void hover_text(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

void show_header(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = context.header_height;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    const float frame = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + (height - frame) / 2));
    if (ImGui::Checkbox("Redact", &state.redact_frame_data)) state.external_transfer_authorized = false;
    ImGui::SameLine();
    ImGui::Checkbox("Reasoning", &state.thinking_mode);

    // Right end: the mode label and the settings button.
    const AiModeLabel mode = ai_mode_label(state.provider, state.redact_frame_data);
    const float right = start.x + std::max(width - 6.0f, 180.0f);
    const float label_width = ImGui::CalcTextSize(mode.label.data(), mode.label.data() + mode.label.size()).x;
    const float button_x = right - kToolbarButtonSize;
    ImGui::SetCursorScreenPos(ImVec2(button_x - 8 - label_width, start.y + (height - ImGui::GetTextLineHeight()) / 2));
    weak_text(mode.label);
    hover_text(mode.hover.data());
    ImGui::SetCursorScreenPos(ImVec2(button_x, start.y + (height - kToolbarButtonSize) / 2));
    const ImGuiID popup_id = ImGui::GetID("ai_settings_popup");
    // A click on the button closes an open popup before the button sees it:
    // whether it was open in the last frame decides what the click does.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const bool was_open = memory->GetBool(popup_id + 1, false);
    const bool open = ImGui::IsPopupOpen(popup_id, 0);
    if (button("⚙##ai_settings", {.tone = open ? ButtonTone::On : ButtonTone::Plain, .size = ButtonSize::Icon,
                                  .hover = "Configure AI Connection & Thinking Settings", .press_on_click = true})) {
        if (open) ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
        else if (!was_open) ImGui::OpenPopup("ai_settings_popup");
    }
    ImGui::PopStyleVar();
    // The popup opens where the button was clicked and is kept inside the window.
    bool shown = false;
    if (ImGui::BeginPopup("ai_settings_popup")) {
        shown = true;
        // Escape in a field ends the editing only; otherwise it closes the popup.
        const bool editing = ImGui::IsAnyItemActive();
        show_ai_settings(state, context, requests);
        if (!editing && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            ImGui::CloseCurrentPopup();
            shown = false;
        }
        ImGui::EndPopup();
    }
    memory->SetBool(popup_id + 1, shown);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace narvo::ai_tab
