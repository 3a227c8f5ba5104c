#include "views/ai/drawing.hpp"

#include "base/glyph_demand.hpp"

namespace narvo::ai_tab {

namespace {

int editor_callback(ImGuiInputTextCallbackData* data) {
    auto* self = static_cast<EditorCallback*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        self->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = self->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        if (data->EventChar == '\n' && self->refuse_line_feed) {
            self->refused = true;
            return 1;
        }
    }
    return 0;
}

}  // namespace

ImVec4 color(int r, int g, int b) { return ImGui::ColorConvertU32ToFloat4(rgb(r, g, b)); }

ImVec4 weak_color() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 t = style.Colors[ImGuiCol_Text];
    const ImVec4 b = style.Colors[ImGuiCol_WindowBg];
    return ImVec4((t.x + b.x) / 2, (t.y + b.y) / 2, (t.z + b.z) / 2, 1.0f);
}

void weak_text(std::string_view text) {
    need_glyphs(text);
    ImGui::PushStyleColor(ImGuiCol_Text, weak_color());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

bool multiline_editor(const char* id, std::string& text, ImVec2 size, EditorCallback& callback,
                      ImGuiInputTextFlags flags) {
    callback.text = &text;
    return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size,
                                     flags | ImGuiInputTextFlags_CallbackResize |
                                         ImGuiInputTextFlags_CallbackCharFilter,
                                     editor_callback, &callback);
}

}  // namespace narvo::ai_tab
