#include "ai/turn_steps.hpp"

#include "base/text_trim.hpp"
#include "platform/local_time.hpp"

namespace narvo {

std::expected<CallTarget, std::string> prepare_call_target(AiHost& host) {
    AiAssistantState& state = host.ai_state();
    CallTarget target{std::string(trim_unicode(state.endpoint)), std::string(trim_unicode(state.model)),
                      std::string(trim_unicode(state.api_key_input)), std::nullopt};
    auto launched = launch_local_ai_server(host.local_server_slot(), state, state.provider, target.endpoint, target.model,
                                           host.client_settings().local_server);
    if (!launched) return std::unexpected(launched.error());
    target.local_server = *launched;
    return target;
}

void send_provider_call(AiHost& host, const CallTarget& target, std::string body, AiStage stage, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    state.busy = true;
    state.running_commands = false;
    state.request_started_at = std::chrono::steady_clock::now();
    const AiClientSettings& settings = host.client_settings();
    start_ai_request(state,
                     ProviderCall{state.provider, target.endpoint, target.api_key, std::move(body), target.model, stage,
                                  round, target.local_server},
                     settings.timing, settings.budget);
}

std::string last_user_prompt(const AiAssistantState& state) {
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        if (it->from_user) return it->text;
    }
    return {};
}

void set_pending_text(AiAssistantState& state, std::string text) {
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        if (it->pending) {
            it->text = std::move(text);
            return;
        }
    }
}

void answer_turn(AiAssistantState& state, std::string answer, bool take_work_details) {
    complete_pending_message(state, answer, take_work_details);
    state.status = "Done";
    state.last_result = std::move(answer);
}

}  // namespace narvo
