#pragma once

// The parts of the AI Assistant tab (drawing code), each drawn at the cursor
// of the current window.

#include "views/ai/chat_layout.hpp"
#include "views/ai/tab.hpp"

namespace narvo::ai_tab {

// The row of the privacy and reasoning switches, the mode label and the
// settings button with its popup, `context.header_height` high.
void show_header(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests);

// The transcript, `height` high: the entries scrolled to the end unless the
// user scrolled away or a work details header was just opened or closed; with
// no entries, the notice in an editor filling the area, or the welcome card
// when the notice is blank.
void show_transcript(AiAssistantState& state, AiTabView& tab, float height, AiTabRequests& requests);

// The prompt bar from where it starts, 12 short of the `width` it is given:
// caption, editor (or the paused box while logging) and the send or stop button.
void show_prompt_bar(AiAssistantState& state, AiTabView& tab, const PromptAreaSize& size, const AiTabContext& context,
                     float width, AiTabRequests& requests);

// The unlock form in place of the prompt bar while the saved key is locked.
void show_unlock_form(AiAssistantState& state, const AiTabContext& context);

}  // namespace narvo::ai_tab
