#include "widgets/text_field.hpp"

#include <string_view>

#include <imgui.h>

#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

// The string a field edits, the typed characters it drops and the prefix of
// an edited text it keeps.
struct EditedText {
    std::string* text;
    const DroppedCharacter* drop = nullptr;
    KeptPrefix kept = nullptr;  // none: all of it
};

// Lets the field grow the string it edits, drops the characters asked and
// cuts an edited text to the prefix it keeps, in the editor's buffer.
int edit_text(ImGuiInputTextCallbackData* data) {
    auto* edited = static_cast<EditedText*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        edited->text->resize(std::size_t(data->BufTextLen));
        data->Buf = edited->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        return edited->drop != nullptr && (*edited->drop)(data->EventChar) ? 1 : 0;
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit && edited->kept != nullptr) {
        const std::string_view buffer(data->Buf, std::size_t(data->BufTextLen));
        const std::size_t end = edited->kept(buffer);
        if (end < buffer.size()) data->DeleteChars(int(end), int(buffer.size() - end));
    }
    return 0;
}

}  // namespace

bool text_field(const char* id, const char* hint, std::string& text, float width, int flags) {
    ImGui::SetNextItemWidth(width);
    EditedText edited{&text};
    return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                                    edit_text, &edited);
}

bool prefix_limited_text_field(const char* id, const char* hint, std::string& text, KeptPrefix kept, float width,
                               int flags) {
    ImGui::SetNextItemWidth(width);
    EditedText edited{&text, nullptr, kept};
    return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                    flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit, edit_text,
                                    &edited);
}

bool bounded_text_field(const char* id, const char* hint, std::string& text, std::size_t max_bytes, float width, int flags) {
    // The editor writes into a buffer of the limit and the text's end; one field is edited at a time.
    static std::string buffer;
    buffer.assign(text, 0, max_bytes);
    buffer.resize(max_bytes + 1, '\0');
    ImGui::SetNextItemWidth(width);
    if (!ImGui::InputTextWithHint(id, hint, buffer.data(), buffer.size(), flags)) return false;
    text.assign(buffer.c_str());
    return true;
}

bool framed_multiline_text_field(const char* id, std::string& text, float width, float height, int flags,
                                 const DroppedCharacter& drop) {
    EditedText edited{&text, drop ? &drop : nullptr};
    if (drop) flags |= ImGuiInputTextFlags_CallbackCharFilter;
    return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, ImVec2(width, height),
                                     flags | ImGuiInputTextFlags_CallbackResize, edit_text, &edited);
}

bool multiline_text_field(const char* id, std::string& text, float width, float height) {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, to_imgui(palette::transparent));
    const bool changed = framed_multiline_text_field(id, text, width, height);
    ImGui::PopStyleColor();
    return changed;
}

TextFieldResponse unframed_text_field(const char* id, const char* hint, std::string& text, float width) {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, to_imgui(palette::transparent));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    TextFieldResponse response;
    response.changed = text_field(id, hint, text, width);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    response.activated = ImGui::IsItemActivated();
    response.deactivated = ImGui::IsItemDeactivated();
    response.hovered = ImGui::IsItemHovered();
    return response;
}

std::optional<std::string> committed_text_field(const char* id, const char* hint, const std::string& value, float width) {
    // One field is edited at a time: its buffer is kept while it is active.
    static ImGuiID editing = 0;
    static std::string buffer;
    const ImGuiID key = ImGui::GetID(id);
    std::string text = editing == key ? buffer : value;
    text_field(id, hint, text, width);
    if (ImGui::IsItemActive()) {
        editing = key;
        buffer = text;
    }
    if (ImGui::IsItemDeactivated() && editing == key) {
        editing = 0;
        if (ImGui::IsItemDeactivatedAfterEdit() && text != value) return text;
    }
    return std::nullopt;
}

}  // namespace narvo
