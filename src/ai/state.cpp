/*
 * Copies settings in and out of the live assistant state, stamps new transcript entries and
 * settles the entry that waits for an answer. An entry made as pending is later found from the end
 * of the transcript, given its text and handed the work steps the turn has gathered. A failure
 * clears the busy state, marks the entry and then takes the same path as an answer.
 */
#include "ai/state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/local_time.hpp"

namespace narvo {

std::string_view stage_text(AiStage stage) {
    switch (stage) {
        case AiStage::Router: return "router";
        case AiStage::Planner: return "planner";
        case AiStage::Finalizer: return "finalizer";
    }
    // Reached only by a value outside the three enumerators; it then counts as the router.
    return "router";
}

SavedAiSettings AiAssistantState::saved_settings() const {
    // Matched to the fields by position, so the order here has to follow SavedAiSettings.
    return SavedAiSettings{provider, endpoint, model, redact_frame_data, max_context_chars, thinking_mode};
}

void AiAssistantState::take_saved_settings(const SavedAiSettings& saved) {
    provider = saved.provider;
    endpoint = saved.endpoint;
    model = saved.model;
    redact_frame_data = saved.redact_frame_data;
    max_context_chars = saved.max_context_chars;
    thinking_mode = saved.thinking_mode;
}

void AiAssistantState::take_user_settings(AiAssistantState& old) {
    take_saved_settings(old.saved_settings());
    // The key is moved, which is why `old` is not const; its key entry must not be relied on
    // afterwards.
    api_key_input = std::move(old.api_key_input);
    api_key_locked = old.api_key_locked;
    remember_api_key = old.remember_api_key;
}

ChatMessage new_chat_message(const AiAssistantState& state, std::string text, bool from_user, bool pending) {
    ChatMessage message{std::move(text), platform::local_time_now("%H:%M:%S"), std::nullopt, from_user, pending};
    // Kept with the entry, since provider and redaction may change before shareable_entry_text
    // judges it.
    message.stays_local = state.provider == AiProvider::Local;
    message.frame_bytes_redacted = state.redact_frame_data;
    return message;
}

void add_work_step(AiAssistantState& state, std::string title, std::string command, std::string output) {
    if (!state.turn.work_details) state.turn.work_details.emplace();
    state.turn.work_details->push_back(WorkDetail{std::move(title), std::move(command), std::move(output)});
}

void complete_pending_message(AiAssistantState& state, std::string text, bool take_work_details) {
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        if (!it->pending) continue;
        // Zeroed while it is read, so the count is reported once. A count of 1 gives "1 requested
        // command was not run", 3 gives "3 requested commands were not run".
        if (const std::uint64_t not_run = std::exchange(state.turn.commands_not_run, 0); not_run > 0) {
            text += fmt::format("\n\n{} requested command{} not run: one AI reply runs at most {} commands.", not_run,
                                not_run == 1 ? " was" : "s were", kMaxCommandsPerReply);
        }
        it->text = std::move(text);
        it->pending = false;
        it->time_text = platform::local_time_now("%H:%M:%S");
        if (take_work_details) {
            it->work_details = std::move(state.turn.work_details);
            // A moved-from optional still holds a value; only the reset lets add_work_step begin a
            // new list.
            state.turn.work_details.reset();
        } else {
            it->work_details.reset();
        }
        return;
    }
}

void fail_pending_message(AiAssistantState& state, std::string text) {
    const auto pending = std::ranges::find_if(state.messages.rbegin(), state.messages.rend(), &ChatMessage::pending);
    // Marked first, because completion clears `pending`, by which the entry is found.
    if (pending != state.messages.rend()) pending->kept_from_history = true;
    complete_pending_message(state, std::move(text), true);
}

void report_ai_failure(AiAssistantState& state, std::string message) {
    state.busy = false;
    state.request_started_at.reset();
    state.status = "AI request failed.";
    state.last_result = message;
    fail_pending_message(state, fmt::format("Error: AI request failed.\n{}", message));
}

}  // namespace narvo
