#pragma once

// The AI Assistant tab (drawing code): the header with the privacy and
// reasoning switches and the settings popup, the transcript, and the prompt
// bar (or the paused box while logging, or the unlock form for a locked key).
// All instances show and change the one AiAssistantState and the one
// AiTabView; starting, stopping and running links are requests the window
// carries out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ai/local_pack.hpp"
#include "ai/local_server.hpp"
#include "ai/state.hpp"
#include "dbc/database.hpp"
#include "views/ai/prompt_lookup.hpp"
#include "views/ai/prompt_metrics.hpp"

namespace narvo {

// What the tab keeps between frames beside the assistant's state: frames
// left in which the transcript does not follow its end, whether a tab was
// drawn in the last frame, whether the prompt editor is to take the keyboard
// focus when next drawn (so it has it when the tab first shows), and the
// prompt's lookup popup.
struct AiTabView {
    std::uint8_t transcript_hold_frames = 0;
    bool tab_visible = false;
    bool focus_prompt = true;
    PromptLookupState lookup;
    LookupIndex lookup_index;
};

struct AiTabContext {
    float header_height = 32.0f;
    bool logging = false;
    std::optional<std::filesystem::path> credentials_file;
    PackRoots pack_roots;
    std::optional<LocalAiServer>* server_slot = nullptr;
    const DbcDatabaseMap* databases = nullptr;  // for the "#m:" and "#s:" lookup
    AiPromptMetrics prompt_metrics;
};

struct AiTabRequests {
    bool send = false;          // Enter or the send button on a draft that is not blank
    bool stop = false;          // the stop button
    bool submit_refused = false;  // Enter on a blank draft
    bool run_commands = false;  // Ctrl+Enter: the draft run as "@" command lines, outcomes not applied
    std::optional<std::string> delete_model;  // the confirmed deletion of this local model
    std::optional<std::string> link_command;  // "@log.go=..." of a clicked answer link
    bool repaint_soon = false;  // a pending entry is animated
    bool repaint = false;
};

AiTabRequests show_ai_assistant_tab(AiAssistantState& state, AiTabView& view, const AiTabContext& context);

// The settings panel of the popup: provider, endpoint, model, key, lock box,
// Max Context, the local AI install panel and the privacy notice.
void show_ai_settings(AiAssistantState& state, const AiTabContext& context, AiTabRequests& requests);

}  // namespace narvo
