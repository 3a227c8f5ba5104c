/*
 * Draws the front dialog of the queue as an ImGui popup, either as a message with buttons or as a
 * file browser. What the user types and selects is written into the dialog itself, which is how it
 * lasts from one frame to the next. A final choice goes back through answer_message or
 * answer_files and closes the popup, but no handler runs here; that waits for deliver. While
 * replace_pending is set, the question about replacing a file takes the browser's place.
 */
#include "app/dialogs/modal_gui.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/dialogs/modal.hpp"
#include "base/printable_text.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

// ImGui builds the id of a label from "###" onwards, so every dialog shares one popup id whatever
// its title says.
constexpr const char* kPopupId = "###narvo_modal_dialog";

void draw_message(ModalDialogs& dialogs, ModalDialogs::MessageDialog& d) {
    const char* sign = d.request.icon == MessageIcon::Error     ? "⛔ "
                       : d.request.icon == MessageIcon::Warning ? "⚠ "
                       : d.request.icon == MessageIcon::Question ? "❓ "
                                                                 : "ℹ ";
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(sign);
    ImGui::SameLine();
    // The text quotes files and devices: it is shown escaped, line by line.
    const std::string text = printable_lines(d.request.text);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    for (DialogAnswer answer : dialog_buttons(d.request.buttons)) {
        // Buttons are at least 90 wide and grow with their label: text 120 wide gives 136, while a
        // short "OK" stays at 90.
        const float width = std::max(90.0f, ImGui::CalcTextSize(dialog_answer_label(answer)).x + 16.0f);
        if (button(dialog_answer_label(answer), given_panel_button(width, 0))) {
            dialogs.answer_message(answer);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
    }
    ImGui::NewLine();
    // Escape picks the mildest answer on offer: Cancel if there is one, Ok for a lone button,
    // otherwise No, as for Yes/No. If a button was clicked in the same frame, that answer stands,
    // because answer_message refuses a second.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        const auto buttons = dialog_buttons(d.request.buttons);
        dialogs.answer_message(std::ranges::find(buttons, DialogAnswer::Cancel) != buttons.end() ? DialogAnswer::Cancel
                               : buttons.size() == 1                                             ? DialogAnswer::Ok
                                                                                                 : DialogAnswer::No);
        ImGui::CloseCurrentPopup();
    }
}

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// Asked in place of the browser when the file to save exists already.
void draw_replace_question(ModalDialogs& dialogs, ModalDialogs::FileDialog& d) {
    // This refers into replace_pending, so it must not be used once the Cancel branch below has
    // reset that field.
    const std::filesystem::path& target = *d.replace_pending;
    const std::string question = "⚠ " + printable_text(target.filename().string()) + " already exists in " +
                                 printable_text(target.parent_path().string()) + ".\nDo you want to replace it?";
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(question.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    if (button("Replace", given_panel_button(90, 0))) {
        dialogs.answer_files({target});
        ImGui::CloseCurrentPopup();
        return;
    }
    ImGui::SameLine();
    if (button("Cancel", given_panel_button(90, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        // Only the question ends here. The dialog stays unanswered, and the next frame shows the
        // browser again with its folder and name kept.
        d.replace_pending.reset();
    }
}

void draw_file_browser(ModalDialogs& dialogs, ModalDialogs::FileDialog& d) {
    if (d.replace_pending) return draw_replace_question(dialogs, d);
    const FileDialogRequest& r = d.request;
    const bool folders_only = r.mode == FileDialogMode::PickFolder;
    // The field follows the browsed folder unless it is being typed in;
    // Enter takes a typed folder or file (Ctrl+A selects the field's text).
    if (ImGui::GetActiveID() != ImGui::GetID("##folder")) d.path_field = d.folder.string();
    text_field("##folder", "Folder or file path", d.path_field, -1);
    // Both conditions are needed: leaving the field by a click does not take the text, and the
    // next frame overwrites it with the folder's path.
    if (ImGui::IsItemDeactivated() && enter_pressed()) {
        // Without a result the dialog stays open: it has moved to the typed folder, has a note to
        // show, or will ask about replacing a file in the next frame.
        if (auto chosen = enter_typed_path(d)) {
            dialogs.answer_files(std::move(*chosen));
            ImGui::CloseCurrentPopup();
            return;
        }
    }
    if (!d.path_note.empty()) ImGui::TextDisabled("%s", printable_lines(d.path_note).c_str());
    if (button("⬆ Up", kPanelButton) && d.folder.has_parent_path()) {
        d.folder = d.folder.parent_path();
        // Selected names are relative to the folder on show, so they are cleared whenever the
        // folder changes.
        d.selected.clear();
    }
    // A null filter lets every file through, which is what a request without filters needs.
    const FileFilter* filter = d.filter_index < r.filters.size() ? &r.filters[d.filter_index] : nullptr;
    if (!r.filters.empty()) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##filter", r.filters[d.filter_index].name.c_str())) {
            for (std::size_t i = 0; i < r.filters.size(); ++i) {
                if (ImGui::Selectable(r.filters[i].name.c_str(), i == d.filter_index)) d.filter_index = i;
            }
            ImGui::EndCombo();
        }
    }

    bool accept = false;
    ImGui::BeginChild("##entries", ImVec2(560, 300), true);
    // The folder is read again on each frame, so files that appear or vanish show up without a
    // refresh.
    const auto listing = list_folder_for_dialog(d.folder, filter, folders_only);
    if (const auto* error = std::get_if<std::string>(&listing)) {
        ImGui::TextDisabled("%s", printable_lines(*error).c_str());
    } else {
        for (const FolderEntry& e : std::get<std::vector<FolderEntry>>(listing)) {
            const bool selected = std::ranges::find(d.selected, e.name) != d.selected.end();
            const std::string label = (e.is_folder ? "📁 " : "   ") + e.name;
            const bool as_file = entry_chosen_as_file(e, filter, r.mode);
            if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                // A double click enters a folder even if the filter would let it be chosen as a
                // file.
                if (e.is_folder && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    d.folder /= e.name;
                    d.selected.clear();
                    // The remaining rows belong to the folder just left, so none of them may act
                    // on the new one.
                    break;
                }
                // Ctrl toggles one entry among several, while a plain click replaces the
                // selection. A folder clicked in a save dialog matches neither branch, so the
                // typed file name survives.
                if (r.mode == FileDialogMode::OpenFiles && ImGui::GetIO().KeyCtrl && as_file) {
                    if (selected) std::erase(d.selected, e.name); else d.selected.push_back(e.name);
                } else if (as_file || folders_only) {
                    d.selected = {e.name};
                    d.name_field = e.name;
                    accept = !e.is_folder && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                }
            }
        }
    }
    ImGui::EndChild();

    if (r.mode == FileDialogMode::SaveFile) {
        ImGui::TextUnformatted("File name");
        ImGui::SameLine();
        text_field("##name", "", d.name_field, -1);
        if (ImGui::IsItemDeactivated() && enter_pressed()) accept = true;
    }
    const char* ok_label = r.mode == FileDialogMode::SaveFile ? "Save" : r.mode == FileDialogMode::PickFolder ? "Select" : "Open";
    if (button(ok_label, given_panel_button(90, 0))) accept = true;
    ImGui::SameLine();
    if (button("Cancel", given_panel_button(90, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        // An empty list is how a cancel is told apart from a choice.
        dialogs.answer_files({});
        ImGui::CloseCurrentPopup();
        return;
    }
    if (!accept) return;
    std::vector<std::filesystem::path> chosen;
    if (r.mode == FileDialogMode::SaveFile) {
        if (d.name_field.empty()) return;
        auto target = choose_save_target(d, d.folder / d.name_field);
        // No target means the file exists and replace_pending is now set, so the next frame asks.
        if (!target) return;
        chosen = std::move(*target);
    } else if (r.mode == FileDialogMode::PickFolder) {
        // With nothing selected, the folder being browsed is itself the choice.
        chosen.push_back(d.selected.empty() ? d.folder : d.folder / d.selected.front());
    } else {
        for (const std::string& name : d.selected) chosen.push_back(d.folder / name);
    }
    // Accepting without a selection keeps the dialog open, since an empty answer would be taken as
    // a cancel.
    if (chosen.empty()) return;
    dialogs.answer_files(std::move(chosen));
    ImGui::CloseCurrentPopup();
}

}  // namespace

void draw_modal_dialogs(ModalDialogs& dialogs) {
    // The pointer and the title reference below stay valid through the drawing because answering
    // does not remove the entry. deliver does, so it has to run afterwards.
    ModalDialogs::Dialog* front = dialogs.front();
    if (!front) return;
    const std::string& title = std::visit([](auto& d) -> const std::string& { return d.request.title; }, *front);
    const std::string id = title + kPopupId;
    // Opened only when not already open, which also brings up the next queued dialog after one has
    // closed.
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    // The pivot of one half centres the window on that point, and only as it appears, so the user
    // can move it afterwards.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        if (auto* m = std::get_if<ModalDialogs::MessageDialog>(front)) {
            draw_message(dialogs, *m);
        } else {
            draw_file_browser(dialogs, std::get<ModalDialogs::FileDialog>(*front));
        }
        ImGui::EndPopup();
    }
}

}  // namespace narvo
