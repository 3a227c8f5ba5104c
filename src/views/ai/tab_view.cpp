/*
 * Readies the shared tab state and the prompt draft for drawing.
 */
#include "views/ai/tab_view.hpp"

#include <string>

namespace narvo {

void prepare_ai_tab(AiAssistantState& state, AiTabView& tab) {
    tab.tab_visible = true;
    std::size_t squares = 0;
    // Stops at the third square, which already decides; two leave the draft alone.
    for (std::size_t at = state.prompt_input.find("□"); at != std::string::npos && squares <= 2;
         at = state.prompt_input.find("□", at + 1)) {
        ++squares;
    }
    if (squares > 2) state.prompt_input.clear();
}

}  // namespace narvo
