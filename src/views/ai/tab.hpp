#pragma once

// The AI Assistant tab (drawing code): the header with the privacy and
// reasoning switches and the settings popup, the transcript, and the prompt
// bar (or the paused box while logging, or the unlock form for a locked key).
// All instances show and change the one AiAssistantState and the one
// AiTabView; starting, stopping and running links are requests the window
// carries out.

#include <filesystem>
#include <optional>
#include <string>

#include "ai/local_pack.hpp"
#include "ai/local_server.hpp"
#include "ai/state.hpp"
#include "dbc/database.hpp"
#include "views/ai/prompt_metrics.hpp"
#include "views/ai/tab_view.hpp"

namespace narvo {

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
