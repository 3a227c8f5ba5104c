#pragma once

// What the AI Assistant tabs keep between frames beside the assistant's
// state, and the step taken before a tab draws.

#include <cstdint>

#include "ai/state.hpp"
#include "views/ai/prompt_lookup.hpp"

namespace narvo {

// Frames left in which the transcript does not follow its end, whether a tab
// was drawn in the last frame, whether the prompt editor is to take the
// keyboard focus when next drawn (so it has it when the tab first shows), and
// the prompt's lookup popup.
struct AiTabView {
    std::uint8_t transcript_hold_frames = 0;
    bool tab_visible = false;
    bool focus_prompt = true;
    PromptLookupState lookup;
    LookupIndex lookup_index;
};

// Before an AI Assistant tab draws: the tab counts as visible, and a draft
// holding more than two "□" (text the fonts could not show) is emptied.
void prepare_ai_tab(AiAssistantState& state, AiTabView& tab);

}  // namespace narvo
