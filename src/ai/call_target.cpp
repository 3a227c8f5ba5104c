/*
 * Prepares and sends provider calls, starting the local AI server on another thread when one is
 * needed. prepare_call_target gives a target, an error, or an empty optional, which means `resume`
 * has been taken to carry the step on. take_local_server_start polls for the outcome, stores the
 * server or the failure, and runs `resume`; a step that calls prepare_call_target again then finds
 * either one. send_provider_call takes the finished target, and the remaining functions read or
 * complete the chat messages. The pending start and its failure live in the shared
 * AiAssistantState.
 */
#include "ai/turn_steps.hpp"

#include <algorithm>
#include <utility>

#include "ai/provider.hpp"
#include "base/text_trim.hpp"
#include "base/thread_start.hpp"
#include "command/syntax.hpp"
#include "platform/local_time.hpp"

namespace narvo {

namespace {

// Starts the local server on a thread of its own; `resume` runs once it has.
void start_local_server_for(AiHost& host, std::string wanted, std::function<void(AiHost&)> resume) {
    AiAssistantState& state = host.ai_state();
    // A step that follows a provider reply keeps the turn running meanwhile.
    state.busy = state.busy || std::ranges::any_of(state.messages, &ChatMessage::pending);
    if (state.local_server_start) {  // already starting: the latest step waits for it
        // The earlier callback is dropped and the running start keeps the model it was given. If
        // the latest step wants another model, its new call to prepare_call_target checks the
        // server again and can start the right one.
        state.local_server_start->resume = std::move(resume);
        return;
    }
    auto [sender, receiver] = unbounded_channel<std::expected<LocalAiServer, std::string>>();
    const LocalServerSettings settings = host.client_settings().local_server;
    // The thread is detached and may outlive this call, so it owns copies of what it needs and
    // reports through the channel alone, without touching the host or its state.
    auto thread = start_thread("the local AI server start", [sender = std::move(sender), wanted = std::move(wanted), settings] {
        (void)sender.send(start_local_ai_server(wanted, settings));
    });
    if (!thread) {
        // The step is resumed at once with the failure recorded. prepare_call_target returns that
        // failure before it considers a new start, which keeps this from recursing endlessly.
        state.local_server_failure = thread.error();
        return resume(host);
    }
    thread->detach();
    state.local_server_start.emplace(LocalServerStart{std::move(receiver), std::move(resume)});
    // Asks for a repaint so the outcome gets polled; take_local_server_start asks again as long as
    // none has arrived.
    host.request_repaint(kServerStartPoll);
}

}  // namespace

std::expected<std::optional<CallTarget>, std::string> prepare_call_target(AiHost& host,
                                                                          std::function<void(AiHost&)> resume) {
    AiAssistantState& state = host.ai_state();
    // Taking the failure out of the state makes it reported once; the next attempt is free to
    // start a server again.
    if (auto failed = std::exchange(state.local_server_failure, std::nullopt)) return std::unexpected(std::move(*failed));
    if (state.provider == AiProvider::Local) {
        std::string wanted = canonical_local_model_id(trim_unicode(state.model));
        // While a start is under way the first condition decides alone, so the server slot is not
        // examined until the outcome is in.
        if (state.local_server_start ||
            !keep_local_ai_server(host.local_server_slot(), wanted, host.client_settings().local_server)) {
            start_local_server_for(host, std::move(wanted), std::move(resume));
            return std::nullopt;
        }
    }
    CallTarget target{std::string(trim_unicode(state.endpoint)), std::string(trim_unicode(state.model)),
                      std::string(trim_unicode(state.api_key_input)), std::nullopt};
    auto launched = launch_local_ai_server(host.local_server_slot(), state, state.provider, target.endpoint, target.model,
                                           host.client_settings().local_server);
    if (!launched) return std::unexpected(launched.error());
    target.local_server = *launched;
    return target;
}

void take_local_server_start(AiHost& host) {
    AiAssistantState& state = host.ai_state();
    if (!state.local_server_start) return;
    RecvStatus status = RecvStatus::Empty;
    auto outcome = state.local_server_start->outcome.try_recv(&status);
    // An empty channel with a live sender means the start is still running. A disconnected one
    // means the thread ended without sending, which is handled as a failure below.
    if (!outcome && status != RecvStatus::Disconnected) return host.request_repaint(kServerStartPoll);
    // The callback is moved out and the start cleared before it runs: with the start still set,
    // prepare_call_target would only queue the step again, and the step may itself need to record
    // a new start.
    std::function<void(AiHost&)> resume = std::move(state.local_server_start->resume);
    state.local_server_start.reset();
    state.busy = false;  // as the step found it
    if (!outcome) state.local_server_failure = "The local AI server start ended without an outcome.";
    else if (!*outcome) state.local_server_failure = std::move(outcome->error());
    else host.local_server_slot().emplace(std::move(**outcome));
    resume(host);
    state.local_server_failure.reset();  // a step that no longer asked for the server leaves none behind
}

void send_provider_call(AiHost& host, const CallTarget& target, std::string body, AiStage stage, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    state.busy = true;
    state.running_commands = false;
    // A steady clock, so changes to the system time do not distort a duration measured from here.
    state.request_started_at = std::chrono::steady_clock::now();
    const AiClientSettings& settings = host.client_settings();
    start_ai_request(state,
                     ProviderCall{state.provider, target.endpoint, target.api_key, std::move(body), target.model, stage,
                                  round, target.local_server},
                     settings.timing, settings.budget);
}

// Searches from the newest message back; the result is empty if the user has written none.
std::string last_user_prompt(const AiAssistantState& state) {
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        if (it->from_user) return it->text;
    }
    return {};
}

// Changes only the newest pending message; if none is pending, the text is dropped.
void set_pending_text(AiAssistantState& state, std::string text) {
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        if (it->pending) {
            it->text = std::move(text);
            return;
        }
    }
}

void answer_turn(AiAssistantState& state, std::string answer, bool take_work_details) {
    // These views point into `answer`, so they must not be read after the append below, which may
    // move its storage.
    const std::vector<std::string_view> lines = split_text_lines(answer);
    if (std::ranges::any_of(lines, [](std::string_view line) { return parse_command_line(line).has_value(); })) {
        answer += "\n\n(The \"@\" lines above were not run. To run one, type it into the prompt.)";
    }
    // The message is completed before `answer` is moved into last_result; the other way round it
    // would receive a moved-from string.
    complete_pending_message(state, answer, take_work_details);
    state.status = "Done";
    state.last_result = std::move(answer);
}

}  // namespace narvo
