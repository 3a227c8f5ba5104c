#include "views/transmit/notes.hpp"

#include <algorithm>

#include <imgui.h>

#include "base/text_trim.hpp"
#include "views/transmit/message_list.hpp"
#include "views/transmit/tab.hpp"
#include "views/transmit/widgets.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

void show_tx_note_editor(TxEditorState& state, float anchor_width) {
    const float width = std::max(260.0f, anchor_width);
    ImGui::Dummy(ImVec2(width, 0.0f));
    ImGui::TextUnformatted("Edit Note (max 50 chars):");
    const bool full = tx_note_length(state.note_edit_text) >= kTxNoteMaxChars;
    const std::string counter = tx_note_counter(state);
    ImGui::SameLine(std::max(width - ImGui::CalcTextSize(counter.c_str()).x, 0.0f));
    if (full) ImGui::TextColored(to_imgui_vec4(palette::error_text), "%s", counter.c_str());
    else ImGui::TextDisabled("%s", counter.c_str());
    ImGui::SetKeyboardFocusHere();
    prefix_limited_text_field("##tx_note_text", "e.g. Engine RPM request", state.note_edit_text, tx_note_kept_size, width);
    const bool enter = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    if (button("Save", kPanelButton) || enter) {
        save_tx_note(state);
        ImGui::CloseCurrentPopup();
        return;
    }
    ImGui::SameLine();
    if (button("Cancel", kPanelButton)) {
        cancel_tx_note(state);
        ImGui::CloseCurrentPopup();
    }
}

void show_tx_notes_summary(TxEditorState& state) {
    ImGui::TextUnformatted("Notes for active transmit messages:");
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    if (state.rows.empty()) {
        dimmed_text("No messages in the list.");
        return;
    }
    std::optional<std::size_t> picked;
    ImGui::BeginChild("tx_notes_summary_list", ImVec2(0.0f, std::min(280.0f, 18.0f * static_cast<float>(state.rows.size() + 2) + 24.0f)));
    const float note_width = std::max(ImGui::GetContentRegionAvail().x - 30.0f - 12.0f - 8.0f, 40.0f);
    tx_gui::strong_text("No");
    ImGui::SameLine(30.0f + 12.0f);
    tx_gui::strong_text("Message Note / Description");
    ImGui::Separator();
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string number = tx_cell_text(state, i, 0, {});
        if (ImGui::Selectable(number.c_str(), false, 0, ImVec2(30.0f, 18.0f))) picked = i;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to edit note for this message");
        ImGui::SameLine(30.0f + 12.0f);
        const std::string note = tx_note_summary_text(state.rows[i]);
        if (note.empty()) {
            dimmed_text("(No note added)");
        } else {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + note_width);
            ImGui::TextUnformatted(note.c_str());
            ImGui::PopTextWrapPos();
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(trim_unicode(state.rows[i].comment)).c_str());
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (picked) pick_tx_note_in_summary(state, *picked);
}

}  // namespace narvo
