/*
 * Draws one tune value as a small framed text field with an edit mode of its own, kept in the
 * calibration state as the ID of the field being edited. Focus or a click enters the mode; Escape,
 * Tab, a click elsewhere or a disabled field ends it, and Enter pressed in the mode makes the
 * function return true. Hex integers that are valid get a 0x prefix while at rest. Order matters
 * around the text field, because the focus and hover queries refer to the item drawn last.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include "views/calibration/panes_gui.hpp"
#include "views/calibration/tune.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {

namespace {

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// The edit buffer shows the new text from the next frame, with the cursor at its end.
void restart_editing(ImGuiID field) {
    // ImGui edits its own copy of the text while a field is active, so the field is made inactive
    // first and reads the new text when it is activated again.
    if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    ImGui::SetKeyboardFocusHere(-1);
}

void cursor_to_end(ImGuiID field) {
    if (ImGuiInputTextState* edit = ImGui::GetInputTextState(field)) {
        // Start equal to end is an empty selection, so typing appends instead of replacing text
        // that activation selected.
        edit->Stb.cursor = edit->Stb.select_start = edit->Stb.select_end = edit->CurLenW;
    }
}

}  // namespace

bool draw_tune_value_editor(CalibrationState& state, const std::string& key, std::string& text, bool ok, XcpDataType access) {
    const bool hex = state.hex_display;
    const bool integer = is_integer_access(access);
    // The key goes on the ID stack, so the shared label ##tune yields a separate field ID for each
    // key.
    ImGui::PushID(key.c_str(), key.c_str() + key.size());
    const ImGuiID field = ImGui::GetID("##tune");
    const bool editing = state.editing_tune_field == field;
    if (hex && integer && !editing && ok && !blank(text)) text = "0x" + normalize_hex_digits(text);

    const bool light = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x > 0.5f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(62.0f, 18.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y),
                        light ? to_imgui(palette::calibration_field_fill) : ImGui::GetColorU32(ImGuiCol_FrameBg), 2.0f);
    const ImU32 stroke =
        editing ? ImGui::GetColorU32(ImGuiCol_Header) : to_imgui(palette::calibration_field_outline.in(!light));
    draw->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), stroke, 2.0f);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 3.0f, at.y + (size.y - ImGui::GetFontSize()) * 0.5f));
    if (!ok) ImGui::PushStyleColor(ImGuiCol_Text, kCalibrationRed);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    // Escape leaves edit mode keeping the typed text: the field gives up focus
    // before the text field would take the key as "revert".
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
    if (editing && escape && ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    const TextFieldResponse response = unframed_text_field("##tune", editing ? "" : "Set value", text, 56.0f);
    ImGui::PopStyleVar();
    if (!ok) ImGui::PopStyleColor();
    // These queries must stay ahead of the Dummy at the end, which becomes the last item.
    const bool focused = ImGui::IsItemActive();
    const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    const bool clicked = ImGui::IsItemHovered() && ImGui::IsMouseClicked(0);
    const bool start = (focused && !editing) || response.activated || (clicked && !editing);
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    const auto begin_editing = [&] {
        if (hex && integer) text = normalize_hex_digits(text);
        state.editing_tune_field = field;
        restart_editing(field);
    };
    bool submit = false;
    if (editing) {
        const bool leave = escape ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab)) ||
                           (ImGui::IsMouseClicked(0) && !ImGui::IsItemHovered()) || disabled;
        if (leave) {
            if (hex && integer && ok && !blank(text)) text = "0x" + normalize_hex_digits(text);
            state.editing_tune_field.reset();
            if (focused) ImGui::ClearActiveID();
        } else if (response.activated) {
            cursor_to_end(field);
        } else if (enter) {
            // Enter does not end the mode: a field that lost focus to it is focused again.
            if (!focused) restart_editing(field);
        } else if (!focused) {
            ImGui::SetKeyboardFocusHere(-1);
        }
        submit = enter;
    } else if (start && !disabled) {
        begin_editing();
    }
    // The layout advances by the whole 62 by 18 frame, whatever the inset text field took up.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(size);
    ImGui::PopID();
    return submit;
}

}  // namespace narvo
