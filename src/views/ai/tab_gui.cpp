#include "views/ai/tab.hpp"

#include <algorithm>

#include <imgui.h>

#include "views/ai/drawing.hpp"
#include "widgets/framed_group.hpp"
#include "views/ai/parts.hpp"

namespace narvo {

AiTabRequests show_ai_assistant_tab(AiAssistantState& state, AiTabView& tab, const AiTabContext& context) {
    AiTabRequests requests;
    ai_tab::show_header(state, context, requests);
    ImGui::Separator();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const PromptAreaSize size = estimate_prompt_area(state.prompt_input, avail.x);
    // Why the last send started nothing, under the prompt bar, wrapped to the tab's width.
    const float refusal_height =
        state.send_refusal
            ? ImGui::CalcTextSize(state.send_refusal->c_str(), nullptr, false, avail.x).y + ImGui::GetStyle().ItemSpacing.y
            : 0.0f;
    // The spaces between the four items below the separator count too.
    const float spacing = 4 * ImGui::GetStyle().ItemSpacing.y;
    const float transcript_height = std::max(avail.y - size.area_height - 4 - 12 - spacing - refusal_height, 30.0f);
    ImGui::Dummy(ImVec2(0, 6));
    ai_tab::show_transcript(state, tab, transcript_height, requests);
    ImGui::Dummy(ImVec2(0, 6));
    const bool key_locked = state.provider != AiProvider::Local && state.api_key_locked && state.api_key_input.empty();
    if (key_locked) {
        ai_tab::show_unlock_form(state, context);
    } else {
        // The bar sits in a frame 8 in from the sides, 4 above and below (6 from two rows on).
        constexpr float kSide = 8.0f;
        const float width = ImGui::GetContentRegionAvail().x;
        framed_group(ImVec2(kSide, size.visible_rows < 2 ? 4.0f : 6.0f), width,
                             [&] { ai_tab::show_prompt_bar(state, tab, size, context, width - 2 * kSide, requests); });
    }
    if (state.send_refusal) {
        ImGui::PushStyleColor(ImGuiCol_Text, ai_tab::color(225, 75, 75));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail.x);
        ImGui::TextUnformatted(state.send_refusal->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 4));
    return requests;
}

}  // namespace narvo
