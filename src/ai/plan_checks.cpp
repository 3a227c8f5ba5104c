/*
 * Sends two follow-up calls of the planner stage: one has the model repair a plan that failed
 * validation, the other has it check the requested state against a set of commands. Both first ask
 * for a call target, stop on an error, or return early and start over once a local server is up.
 * After that they build the request body, record a work step, set the status texts and send the
 * call with the caller's round number.
 */
#include "ai/turn_steps.hpp"

#include <fmt/format.h>

#include "ai/tool_loop/discrete_state.hpp"
#include "ai/tool_loop/planner_prompt.hpp"

namespace narvo {

namespace {

constexpr std::uint64_t kQuotedReplyChars = 4000;

// Counts the bytes that start a UTF-8 character, so the cut does not split one. With count 1, "éa"
// counts é at byte 0, passes over its second byte and stops at the a, which leaves the two bytes
// of é.
std::string first_characters(std::string_view text, std::uint64_t count) {
    std::size_t pos = 0;
    for (std::uint64_t seen = 0; pos < text.size(); ++pos) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
    }
    return std::string(text.substr(0, pos));
}

}  // namespace

void request_plan_correction(AiHost& host, std::string_view invalid_reply, std::string_view error, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    // The callback may run after this call has returned, so it owns copies of both texts; captured
    // views could dangle by then.
    const auto prepared = prepare_call_target(host, [invalid_reply = std::string(invalid_reply), error = std::string(error), round](AiHost& again) {
        request_plan_correction(again, invalid_reply, error, round);
    });
    if (!prepared) return report_ai_failure(state, prepared.error());
    if (!*prepared) return;  // runs again once the local server has started
    const CallTarget& target = **prepared;
    const std::string correction = fmt::format(
        "{}\n\n[planner_validation_feedback]\nPrevious structured plan:\n{}\n\nValidation feedback:\n{}\n\nCorrect or "
        "replace the structured plan. Preserve the request semantics. Use signal.latest for a final decoded sample and "
        "signal.threshold only for an explicit state or numeric predicate. If the request names a DBC state, select "
        "its exact signal-bound state_condition candidate by meaning. If it specifies a numeric state, preserve that "
        "exact number. If it is a numeric threshold, provide the complete numeric predicate.",
        state.turn.context_text, first_characters(invalid_reply, kQuotedReplyChars), error);
    std::string body = shape_planner_request(state.provider, target.model, state.turn.refined_request, correction, round,
                                             state.thinking_mode);
    // Recorded only past the early returns, so a call that starts over leaves one step. The step
    // gets the whole reply, while the prompt quotes at most 4000 characters of it.
    add_work_step(state, "AI plan validation", std::string(invalid_reply), fmt::format("retry=1\nerror={}", error));
    state.status = "Correcting the analysis plan...";
    state.last_result = "Validating and correcting the analysis plan...";
    set_pending_text(state, "Correcting the analysis plan");
    send_provider_call(host, target, std::move(body), AiStage::Planner, round);
}

void request_state_validation(AiHost& host, std::string_view commands, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    const auto prepared = prepare_call_target(host, [commands = std::string(commands), round](AiHost& again) { request_state_validation(again, commands, round); });
    if (!prepared) return report_ai_failure(state, prepared.error());
    if (!*prepared) return;  // runs again once the local server has started
    const CallTarget& target = **prepared;
    auto body = build_discrete_state_validation_request(state.provider, target.model, state.turn.refined_request, commands,
                                                        state.turn.context_text);
    // A body that cannot be built ends the call before a step is recorded or the status changes.
    if (!body) return report_ai_failure(state, body.error());
    add_work_step(state, "Discrete state validation", std::string(commands), "validation=required");
    state.status = "Validating the requested DBC state...";
    state.last_result = "Validating the requested DBC state...";
    send_provider_call(host, target, std::move(*body), AiStage::Planner, round);
}

}  // namespace narvo
