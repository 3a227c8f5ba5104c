/*
 * Runs the typed draft through the command runner on the calling thread and puts the outcome in
 * the status, the last result, and either the notice or the transcript.
 */
#include "ai/draft_check.hpp"

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "command/runner.hpp"
#include "command/user_help.hpp"

namespace narvo {

void check_draft_commands(AiHost& host, bool logging) {
    AiAssistantState& state = host.ai_state();
    if (logging) {
        state.status = state.last_result = state.notice_text = "AI paused during logging.";
        return;
    }
    // Comes after the logging check, so a refused draft saves no settings.
    host.save_ai_settings(state.saved_settings());
    state.running_commands = true;
    state.request_started_at = std::chrono::steady_clock::now();
    state.status = "Running Narvo command...";
    const CommandRunOutput run = run_command_lines(host.command_host(), trim_unicode(state.prompt_input));
    std::string outcome = run.handled ? fmt::format("{}\n\n{}", run.text, kCheckedOnlyLine) : user_help_text();
    state.running_commands = false;
    state.request_started_at.reset();
    state.status = fmt::format("Command output ready: {} chars", count_characters(outcome));
    // Copied here, because both branches below move outcome away; the status has already counted
    // its characters.
    state.last_result = outcome;
    if (state.messages.empty()) {
        state.notice_text = std::move(outcome);
        return;
    }
    ChatMessage note = new_chat_message(state, std::move(outcome), false, false);
    note.kept_from_history = true;
    state.messages.push_back(std::move(note));
}

}  // namespace narvo
