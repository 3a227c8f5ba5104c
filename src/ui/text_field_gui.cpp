/*
 * Edits a std::string in place: ImGui's resize callback sets the string's length and hands back
 * its possibly moved buffer.
 */
#include "ui/text_field.hpp"

#include <imgui.h>

namespace narvo {

bool text_field(const char* id, const char* hint, std::string& text, float width) {
    ImGui::SetNextItemWidth(width);
    const auto grow = [](ImGuiInputTextCallbackData* data) {
        if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
            auto* s = static_cast<std::string*>(data->UserData);
            s->resize(std::size_t(data->BufTextLen));
            data->Buf = s->data();
        }
        return 0;
    };
    // ImGui counts the terminator in the buffer size, hence capacity plus one.
    return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, grow, &text);
}

}  // namespace narvo
