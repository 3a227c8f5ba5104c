/*
 * Moves an AI turn on after its commands have run, or ends it when no more rounds are allowed.
 * continue_after_tool_results first obtains a call target, then records the round, and then either
 * answers from a threshold result, passes the turn to finish_analysis, or sends the planner
 * another request with the memory of the rounds so far. finish_at_round_limit records the refused
 * command and completes the message. Both work on the host's shared assistant state, where the
 * pending message, status and round memory belong to the current turn.
 */
#include "ai/turn_steps.hpp"

#include <fmt/format.h>

#include "ai/tool_loop/final_answer.hpp"
#include "ai/tool_loop/planner_prompt.hpp"
#include "ai/tool_loop/threshold_sentence.hpp"
#include "ai/tool_loop/truncation.hpp"
#include "base/text_trim.hpp"
#include "command/syntax.hpp"

namespace narvo {

namespace {

// Whether the results hold a successful signal.threshold block.
bool has_threshold_answer(std::string_view results) {
    // Remembers the command of the current block, so a "status: ok" under a different command does
    // not count.
    std::string current;
    for (std::string_view raw : split_text_lines(results)) {
        const std::string_view line = trim_unicode(raw);
        if (line == "[tool_result]") current.clear();
        else if (line.starts_with("command: ")) current = std::string(line.substr(9));
        else if (line == "status: ok" && current == "signal.threshold") return true;
    }
    return false;
}

}  // namespace

void continue_after_tool_results(AiHost& host, std::string commands, std::string results, std::uint8_t round) {
    AiAssistantState& state = host.ai_state();
    // These marks belong to the previous plan; the next one has to earn them again.
    state.turn.state_validated = false;
    state.turn.plan_corrected = false;
    // The callback may run after this call has returned, so it holds copies of the arguments. It
    // starts the function from the top, which is why nothing is added to the round memory or the
    // work steps before this point.
    const auto prepared = prepare_call_target(host, [commands, results, round](AiHost& again) {
        continue_after_tool_results(again, commands, results, round);
    });
    if (!prepared) {
        // The turn cannot go on: it ends as failed rather than leaving the message pending.
        state.status = "Local AI unavailable.";
        fail_pending_message(state, fmt::format("Error: AI request failed.\n{}", prepared.error()));
        state.last_result = fmt::format("{}\n\n{}", commands, prepared.error());
        return;
    }
    if (!*prepared) return;  // runs again once the local server has started
    const CallTarget& target = **prepared;
    if (target.endpoint.empty() || target.model.empty()) {
        fail_pending_message(state, "Error: AI request failed.\nEndpoint and model are required for tool follow-up.");
        state.status = "Endpoint and model are required for tool follow-up.";
        state.last_result = fmt::format("{}\n\n{}", commands, results);
        return;
    }
    const std::string prompt = last_user_prompt(state);
    // Copied before the new round is added. build_round_memory_text shows the current round
    // separately, so passing the updated list would show it twice.
    const std::vector<ToolRound> earlier = state.turn.round_memory;
    state.turn.round_memory.push_back(ToolRound{commands, results});
    add_work_step(state, "AI requested command", commands, results);

    // A successful threshold result ends the planning here. has_threshold_answer accepts such a
    // block anywhere in the results, while the sentence needs more, so finish_analysis takes over
    // when no sentence can be written.
    if (has_threshold_answer(results)) {
        if (auto sentence = describe_threshold_evidence(prompt, results)) return answer_turn(state, std::move(*sentence));
        return finish_analysis(host, prompt);
    }
    // The refined request stands in for the user's own words when there is one.
    const std::string request = is_blank(state.turn.refined_request) ? prompt : state.turn.refined_request;
    state.turn.context_text = build_round_memory_text(earlier, commands, results, round);
    std::string body = shape_planner_request(state.provider, target.model, request, state.turn.context_text, round,
                                             state.thinking_mode);
    const std::string progress = fmt::format("Reviewing Narvo tool results (round {})...", round);
    state.status = progress;
    state.last_result = fmt::format("AI requested Narvo tool data.\n\n{}\n\nWaiting for final AI response...", results);
    set_pending_text(state, progress);
    send_provider_call(host, target, std::move(body), AiStage::Planner, round);
}

void finish_at_round_limit(AiHost& host, std::string_view prompt, std::string commands) {
    AiAssistantState& state = host.ai_state();
    state.status = "Done (Max tool depth reached)";
    // The command is kept in the work steps with the reason it did not run. Rounds count from 0,
    // so a last_tool_round of 4 is reported as 5 rounds.
    add_work_step(state, "Command blocked after final analysis round", std::move(commands),
                  fmt::format("not_executed: maximum {} tool rounds already completed",
                              host.client_settings().last_tool_round + 1));
    // The language follows the prompt, and the same text becomes both the last result and the
    // visible message.
    state.last_result = contains_hangul_syllable(prompt)
                            ? "AI가 허용된 분석 단계 안에 최종 결론을 완성하지 못했습니다. 마지막 분석 결과까지 Work "
                              "details에 보존했으며, 제한을 넘는 추가 명령은 실행하지 않고 안전하게 종료했습니다."
                            : "The AI could not complete a final conclusion within the allowed analysis rounds. Results "
                              "through the final round remain in Work details, and Narvo safely stopped without executing "
                              "another command.";
    complete_pending_message(state, state.last_result, true);
}

}  // namespace narvo
