/*
 * Carries an AI chat turn from the typed prompt to its final answer, one step per call of
 * pump_ai_workflow. start_ai_turn adds the user's message and a pending answer and sends a router
 * call; the pump later takes the worker's reply, holds it until its next call, and process_reply
 * passes it to the handler of its stage. A handler either settles the pending message or hands on
 * to a further model call, with commands run in between. Everything shared sits in the host's
 * AiAssistantState, whose turn part is renewed for each prompt. A stop merely raises a flag, which
 * takes effect when a reply is processed.
 */
#include "ai/turn.hpp"

#include <fmt/format.h>

#include "ai/answer_text.hpp"
#include "ai/provider.hpp"
#include "ai/reply.hpp"
#include "ai/shared_history.hpp"
#include "ai/tool_loop/planner_reply.hpp"
#include "ai/tool_loop/reply_tool_calls.hpp"
#include "ai/tool_loop/request_inference.hpp"
#include "ai/tool_loop/router.hpp"
#include "ai/tool_loop/threshold_guard.hpp"
#include "ai/tool_loop/truncation.hpp"
#include "ai/turn_steps.hpp"
#include "base/saturating.hpp"
#include "base/text_trim.hpp"
#include "command/runner.hpp"
#include "command/syntax.hpp"

namespace narvo {

namespace {

using namespace std::chrono_literals;

// The defaults stand for analysis of the prompt as typed, so an empty Route is the fallback for
// any router reply that cannot be used. The answer is filled only when analysis is false.
struct Route {
    bool analysis = true;
    std::optional<std::string> refined_request;
    std::string answer;
};

// Reads the router's reply strictly: a direct answer needs every field to be right, and whatever
// is malformed or unclear goes to analysis. A doubtful reply thus costs further model calls but
// does not answer without looking at the data.
Route decide_route(std::string_view answer) {
    std::string cleaned = strip_final_marker(answer);
    std::string_view t = trim_unicode(cleaned);
    while (!t.empty() && t.front() == '`') t.remove_prefix(1);
    while (!t.empty() && t.back() == '`') t.remove_suffix(1);
    // Trimmed again because blanks may stand inside the backticks, as in "` {...} `".
    t = trim_unicode(t);
    if (ascii_lower(t) == "<narvo_analysis_required/>") return {};
    const auto document = json::parse_value_tree(t);
    if (!document || !document->is_object()) return {};
    const json::Value* action = document->find("action");
    if (!action || !action->is_string()) return {};
    // Only a JSON true counts; a missing key, the string "true" and the number 1 are all taken as
    // false.
    const auto is_true = [&](std::string_view key) {
        const json::Value* v = document->find(key);
        return v && v->is_bool() && v->as_bool();
    };
    if (action->as_string() == "analyze") {
        // The rewritten request is used only when the router says the prompt leans on the previous
        // turn; otherwise the prompt stands as typed.
        if (is_true("uses_previous_turn")) return Route{true, router_analysis_request(*document), {}};
        return {};
    }
    // The router has to state that the answer does not depend on the current data.
    // {"action":"answer","answer":"42"} lacks that and goes to analysis.
    if (action->as_string() == "answer" && is_true("independent_of_current_data")) {
        const json::Value* text = document->find("answer");
        if (text && text->is_string() && !is_blank(text->as_string())) {
            return Route{false, std::nullopt, std::string(trim_unicode(text->as_string()))};
        }
    }
    return {};
}

// One line that parses as a command is enough. The result decides only which progress text is
// shown, not what is run.
bool holds_command_line(std::string_view text) {
    for (std::string_view line : split_text_lines(text)) {
        if (parse_command_line(line)) return true;
    }
    return false;
}

void end_stopped(AiHost& host) {
    AiAssistantState& state = host.ai_state();
    // The exchange takes the special text and clears it, so a later stop does not show it again.
    std::string shown = state.turn.stop_text ? std::exchange(state.turn.stop_text, std::nullopt).value() : "AI response stopped.";
    state.status = "Stopped";
    state.last_result = shown;
    fail_pending_message(state, std::move(shown));
}

void end_failed(AiHost& host, const std::string& error) {
    AiAssistantState& state = host.ai_state();
    state.status = "AI request failed.";
    state.last_result = error;
    // The chat message carries a heading before the error, while the last result and the console
    // get the bare text.
    fail_pending_message(state, fmt::format("Error: AI request failed.\n{}", error));
    host.push_console_error(error);
}

void handle_router(AiHost& host, const std::string& answer, std::string_view prompt, std::uint64_t elapsed_ms) {
    AiAssistantState& state = host.ai_state();
    Route route = decide_route(answer);
    if (!route.analysis) return answer_turn(state, clean_up_answer(route.answer, prompt), false);
    // process_reply adds no timing step for the router stage, so its time is kept in the turn
    // instead, before the analysis starts.
    if (state.provider == AiProvider::Local) state.turn.router_elapsed_ms = elapsed_ms;
    start_analysis(host, prompt, route.refined_request);
}

// Runs one round of planned commands: the threshold guard may rewrite them, the round limit may
// end the turn, and otherwise their output goes back to the model as the next round. Both
// handle_planner paths that have commands end here.
void run_plan(AiHost& host, std::string commands, std::string_view prompt, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    ThresholdGuardResult guarded = guard_threshold_comparison(prompt, commands);
    // From here on only the guard's version is used, so the limit check, the fallback answer and
    // the run all see the same commands.
    commands = std::move(guarded.commands);
    if (guarded.status == ThresholdGuardStatus::Applied) {
        add_work_step(state, "Threshold comparison guard", fmt::format("operator={}", guarded.op),
                      fmt::format("corrected={}", guarded.corrected));
    } else if (guarded.status == ThresholdGuardStatus::Ambiguous) {
        add_work_step(state, "Threshold comparison guard", "operator=ambiguous", "corrected=false");
    }
    // Made before the run because the text serves as the answer itself if no command is found in
    // it.
    const std::string fallback = clean_up_answer(commands, prompt);
    // Rounds count from 0 and the last one still runs: with last_tool_round at 3, rounds 0 to 3
    // run and round 4 ends the turn with its commands handed on unrun. A text without commands
    // passes on, to be answered below.
    if (round > host.client_settings().last_tool_round) {
        const auto lines = extract_reply_commands(commands);
        if (!lines.empty()) {
            std::string joined;
            for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
            return finish_at_round_limit(host, prompt, std::move(joined));
        }
    }
    // The repeat memory belongs to the turn and not to this round, so what it holds carries over
    // from one round to the next.
    ReplyToolOutcome outcome = run_reply_tool_calls(host.command_host(), commands, prompt, state.turn.repeat_memory);
    if (std::holds_alternative<reply::NoCommands>(outcome)) return answer_turn(state, fallback);
    if (auto* blocked = std::get_if<reply::Blocked>(&outcome)) {
        state.last_result = tool_block_refusal(blocked->text, prompt);
        complete_pending_message(state, state.last_result, true);
        // Set after the message is completed, so that this wording is the status that stays.
        state.status = "Done (Tool loop stopped)";
        return;
    }
    auto& ran = std::get<reply::Ran>(outcome);
    // Added up over the rounds, since each run may leave commands undone.
    state.turn.commands_not_run += ran.not_run;
    continue_after_tool_results(host, std::move(ran.commands), std::move(ran.output), static_cast<std::uint8_t>(round + 1));
}

// Sorts a planner reply into invalid, finished or commands. An invalid one may be corrected once;
// a valid one clears that mark, so a later round gets a correction of its own.
void handle_planner(AiHost& host, const std::string& answer, std::string_view prompt, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    PlannerReply plan = parse_planner_action(answer);
    if (auto* error = std::get_if<planner::Error>(&plan)) {
        add_work_step(state, "AI planner validation", answer, error->text);
        // Two invalid replies in a row end the turn, which keeps a model that cannot hold the
        // format from being asked forever. The correction keeps the same round number, as no
        // command has run.
        if (state.turn.plan_corrected) return report_ai_failure(state, error->text);
        state.turn.plan_corrected = true;
        return request_plan_correction(host, answer, error->text, round);
    }
    if (std::holds_alternative<planner::Finished>(plan)) {
        std::optional<std::string> inferred;
        // A planner that finishes in round 0 has seen no command output yet, so a threshold
        // command is looked for in the prompt itself. In later rounds finishing is taken at its
        // word.
        if (round == 0) inferred = infer_threshold_command(prompt, state.turn.context_text);
        state.turn.plan_corrected = false;
        if (!inferred) return finish_analysis(host, prompt);
        return run_plan(host, std::move(*inferred), prompt, round);
    }
    const auto& lines = std::get<planner::Commands>(plan).lines;
    std::string commands;
    for (const std::string& line : lines) commands += (commands.empty() ? "" : "\n") + line;
    // Only the first plan is matched against the request; later ones follow from command output
    // and are kept as the planner wrote them.
    if (round == 0) commands = infer_commands_from_request(prompt, state.turn.context_text, commands);
    if (!state.turn.state_validated && needs_discrete_state_validation(commands, state.turn.context_text)) {
        // Marked before the request goes out, so the validation is asked for at most once a turn;
        // a plan that would need it again is run as it stands.
        state.turn.state_validated = true;
        state.turn.plan_corrected = false;
        return request_state_validation(host, commands, round);
    }
    state.turn.plan_corrected = false;
    run_plan(host, std::move(commands), prompt, round);
}

// Common entry for every worker reply. The checks run in a fixed order: stop, failed call,
// response budget, and only then the handler of the stage.
void process_reply(AiHost& host, AiWorkerReply reply) {
    AiAssistantState& state = host.ai_state();
    std::uint64_t elapsed_ms = 0;
    // Measured before the start time is cleared below; without a start time the elapsed time stays
    // 0.
    if (state.request_started_at) {
        elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *state.request_started_at).count());
    }
    // Cleared before any handler runs, so that whatever a handler sets for a following call
    // stands.
    state.busy = false;
    state.running_commands = false;
    state.request_started_at.reset();
    // Reads and lowers the flag in one step, so the next call does not start out stopped. A stop
    // wins even over a good reply that had already arrived.
    const bool stopped = state.turn.cancel_flag->exchange(false);
    if (stopped || (!reply.result && reply.result.error() == kRequestCanceled)) return end_stopped(host);
    if (!reply.result) return end_failed(host, reply.result.error());
    const std::string& answer = *reply.result;
    // The count runs over all replies of the turn and saturates instead of wrapping round to a
    // small number. With a limit of 1000, replies of 600 and 500 characters stop the turn at 1100,
    // while exactly 1000 is still allowed.
    state.turn.response_chars_used = saturating_add(state.turn.response_chars_used, count_characters(answer));
    const std::uint64_t limit = host.client_settings().max_response_chars;
    if (state.turn.response_chars_used > limit) {
        return report_ai_failure(state, fmt::format("Narvo stopped the AI workflow because the cumulative response budget "
                                                    "exceeded {} characters.",
                                                    limit));
    }
    const std::string prompt = last_user_prompt(state);
    // The router's time is left to handle_router, which stores it only if an analysis follows.
    if (state.provider == AiProvider::Local && reply.stage != AiStage::Router) {
        add_work_step(state, "Local AI timing", fmt::format("stage={}", stage_text(reply.stage)),
                      fmt::format("elapsed_ms={}", elapsed_ms));
    }
    switch (reply.stage) {
        // Only the planner handler takes a round: the router comes before the first one and the
        // finalizer runs no commands.
        case AiStage::Router: return handle_router(host, answer, prompt, elapsed_ms);
        case AiStage::Planner: return handle_planner(host, answer, prompt, reply.round);
        case AiStage::Finalizer: return answer_turn(state, clean_up_answer(answer, prompt));
    }
}

// A send that starts nothing: the status, the reason as the last result, and
// both with the next step under the prompt bar; the draft stays.
void refuse_send(AiAssistantState& state, std::string status, std::string reason, std::string_view next_step) {
    // Under the bar the reason runs on as one paragraph, so that the whole notice fits.
    std::string paragraph;
    // Blank lines are skipped and the others joined by one space: "No server.\n\n  Install it."
    // becomes "No server. Install it."
    for (std::string_view line : split_text_lines(reason)) {
        const std::string_view text = trim_unicode(line);
        if (text.empty()) continue;
        paragraph += std::string(paragraph.empty() ? "" : " ") + std::string(text);
    }
    state.send_refusal = paragraph.empty() ? fmt::format("{}\n{}", status, next_step)
                                           : fmt::format("{}\n{} {}", status, paragraph, next_step);
    // Moved only now, because the notice above still needed the text.
    state.status = std::move(status);
    // An empty reason leaves the previous last result in place.
    if (!reason.empty()) state.last_result = std::move(reason);
}

constexpr std::string_view kOpenSettings = "Open AI Settings (gear icon at top-right)";

}  // namespace

// Meant to be called again and again; it does not wait for the worker. A reply is taken in one
// call and processed in the next, so that the interface can show the progress text before the
// commands run and hold up this thread.
void pump_ai_workflow(AiHost& host) {
    AiAssistantState& state = host.ai_state();
    take_local_server_start(host);
    if (state.turn.pending_reply) {
        // Moved out and cleared first, so the same reply cannot be processed twice, whatever the
        // handlers do to the turn.
        AiWorkerReply reply = std::move(*state.turn.pending_reply);
        state.turn.pending_reply.reset();
        process_reply(host, std::move(reply));
        host.request_repaint(0ms);
        return;
    }
    if (!state.reply_receiver) return;
    RecvStatus status = RecvStatus::Empty;
    auto reply = state.reply_receiver->try_recv(&status);
    if (!reply) {
        // The worker went away without a reply, so none can come any more. An empty channel only
        // means that it is still at work, and the pump looks again in 100 ms.
        if (status == RecvStatus::Disconnected) {
            state.reply_receiver.reset();
            state.running_commands = false;
            report_ai_failure(state, "AI worker disconnected.");
        } else {
            host.request_repaint(100ms);
        }
        return;
    }
    // Each call has a receiver of its own and gives one reply, so it is dropped before a handler
    // can start another call.
    state.reply_receiver.reset();
    if (reply->result && holds_command_line(*reply->result)) {
        set_pending_text(state, "Running Narvo analysis tools");
        state.status = "Executing local commands...";
    }
    state.turn.pending_reply = std::move(*reply);
    host.request_repaint(0ms);
}

// Raises the flag that the worker and process_reply look at; the pending message is settled later
// by end_stopped. Clearing the text gives a plain stop the standard wording.
void stop_ai_turn(AiAssistantState& state) {
    state.turn.stop_text.reset();
    state.turn.cancel_flag->store(true);
}

void stop_ai_turn_for_measurement(AiAssistantState& state) {
    if (!state.busy) return;
    stop_ai_turn(state);
    // Has to follow stop_ai_turn, which clears this text.
    state.turn.stop_text = "AI response stopped because measurement started.";
    state.status = "Stopping AI response for measurement...";
}

// Starts a turn or refuses it. The checks come before anything is added to the chat, so a refused
// prompt stays in the input and can be sent again unchanged.
void start_ai_turn(AiHost& host, bool logging) {
    AiAssistantState& state = host.ai_state();
    if (logging) {
        state.status = "AI paused during logging.";
        state.last_result = "AI paused during logging.";
        return;
    }
    // A copy of its own, as the input is cleared further down while the text is still needed.
    const std::string text(trim_unicode(state.prompt_input));
    if (text.empty() || state.busy) return;
    state.send_refusal.reset();
    // A prompt that begins with "@" is run here at once without a model, so the checks on
    // provider, consent and endpoint below do not apply to it.
    if (text.starts_with('@')) {
        host.save_ai_settings(state.saved_settings());
        state.messages.push_back(new_chat_message(state, text, true, false));
        state.running_commands = true;
        DirectCommandReply reply = answer_direct_commands(host.command_host(), text);
        std::string output = std::move(reply.text);
        const bool help_only = reply.help_only;
        state.running_commands = false;
        // Help is shown whole; any other run shows its rows shortened, the
        // whole output kept in the answer's one work detail.
        ChatMessage answer = new_chat_message(state, help_only ? output : truncate_tool_blocks(output), false, false);
        if (!help_only) answer.work_details = std::vector<WorkDetail>{{"Direct Narvo command", text, output}};
        state.messages.push_back(std::move(answer));
        state.prompt_input.clear();
        // Counts the whole output, also when the message shows it shortened.
        state.status = fmt::format("Command executed: {} chars", count_characters(output));
        state.last_result = std::move(output);
        return;
    }
    // Hosted providers need the user's consent, and the check stands before the call target is
    // prepared and before any message is turned into a request.
    if (state.provider != AiProvider::Local && !state.external_transfer_authorized) {
        return refuse_send(state, "External data transfer confirmation required.",
                           "Authorization required for external AI data transfer. Please click AI Settings (gear icon at "
                           "top-right) and check 'I reviewed the destination and am authorized to send this data.' to proceed.",
                           "Nothing was sent; your prompt is kept.");
    }
    // There are three outcomes: an error, a target, or no target yet. In the last case the
    // callback enters this function again, and since the draft has not been cleared, it finds the
    // same prompt and goes through the checks anew.
    const auto prepared = prepare_call_target(host, [](AiHost& again) { start_ai_turn(again, false); });
    if (!prepared) {
        return refuse_send(state, "Local AI unavailable.", prepared.error(),
                           fmt::format("{} and press Download & Install under Local AI, or choose a hosted provider there. "
                                       "Your prompt is kept.",
                                       kOpenSettings));
    }
    if (!*prepared) return;  // runs again once the local server has started
    const CallTarget& target = **prepared;
    if (target.endpoint.empty() || target.model.empty()) {
        return refuse_send(state, "Endpoint and model are required.", "",
                           fmt::format("{} and fill in Endpoint and Model. Your prompt is kept.", kOpenSettings));
    }
    host.save_ai_settings(state.saved_settings());
    // A fresh turn, so the response budget, the correction marks and the repeat memory of the
    // previous prompt do not carry over.
    state.turn = AiTurn{};
    state.status = "Preparing AI context...";
    state.last_result = "Waiting for AI response...";
    state.messages.push_back(new_chat_message(state, text, true, false));
    // The pending answer must come right after the user's message, because the loop below finds
    // the prompt by its distance from the end.
    state.messages.push_back(new_chat_message(state, "Understanding your request", false, true));
    state.prompt_input.clear();
    // The history as it may go to this provider now, without the user's own
    // records; the request itself is sent as typed.
    std::vector<std::string> shared(state.messages.size());
    // The strings in "shared" have their full number before the loop, so none of them moves while
    // the entries are built and read.
    std::vector<ConversationEntry> conversation;
    for (std::size_t i = 0; i < state.messages.size(); ++i) {
        const ChatMessage& message = state.messages[i];
        if (message.kept_from_history) continue;
        // The new prompt is second from last: of five messages it has index 3, and 3 + 2 equals 5.
        // Older messages go through shareable_entry_text, which takes the provider and the
        // redaction setting into account.
        shared[i] = i + 2 == state.messages.size() ? message.text
                                                   : shareable_entry_text(message, state.provider, state.redact_frame_data);
        conversation.push_back({shared[i], message.from_user, message.pending});
    }
    std::string body = route_request(state.provider, target.model, text, conversation);
    state.status = "Understanding your request...";
    // Every turn that calls a model begins at the router with round 0; the reply comes back
    // through pump_ai_workflow.
    send_provider_call(host, target, std::move(body), AiStage::Router, 0);
}

}  // namespace narvo
