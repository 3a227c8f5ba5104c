/*
 * Ends an analysis turn from the results its tool rounds left in round_memory. The call target is
 * prepared first, and the whole function runs again if that has to wait. Two local checks may then
 * answer straight from the joined results; only when neither does is the evidence compacted and
 * sent to the provider.
 */
#include "ai/turn_steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/answer_text.hpp"
#include "ai/tool_loop/final_answer.hpp"
#include "ai/tool_loop/threshold_sentence.hpp"
#include "ai/tool_loop/truncation.hpp"
#include "base/text_trim.hpp"

namespace narvo {

void finish_analysis(AiHost& host, std::string_view prompt) {
    AiAssistantState& state = host.ai_state();
    // The callback owns a copy of the prompt, because the view passed in may no longer be valid
    // when it runs later.
    const auto prepared = prepare_call_target(host, [prompt = std::string(prompt)](AiHost& again) { finish_analysis(again, prompt); });
    if (!prepared) return report_ai_failure(state, prepared.error());
    if (!*prepared) return;  // runs again once the local server has started
    const CallTarget& target = **prepared;
    std::vector<std::string_view> all_results;
    // The views point into round_memory; the join below copies them, uncompacted, into results.
    for (const ToolRound& round : state.turn.round_memory) all_results.push_back(round.results);
    const std::string results = fmt::format("{}", fmt::join(all_results, "\n\n"));
    if (auto sentence = describe_threshold_evidence(prompt, results)) return answer_turn(state, std::move(*sentence));
    if (auto tables = verified_result_tables(parse_result_blocks(results), prompt)) {
        return answer_turn(state, std::move(*tables));
    }
    std::vector<std::string> evidence;
    for (std::size_t i = 0; i < state.turn.round_memory.size(); ++i) {
        evidence.push_back(fmt::format("[Evidence {}]\nCommands:\n{}\n\nResults:\n{}", i + 1, state.turn.round_memory[i].commands,
                                       compact_tool_results(state.turn.round_memory[i].results)));
    }
    const std::string evidence_text = fmt::format("{}", fmt::join(evidence, "\n\n"));
    // Each round adds a heading such as [Evidence 1], so this is blank only when round_memory is
    // empty.
    if (is_blank(evidence_text)) {
        return report_ai_failure(state, "Narvo analysis reached finalization without verified evidence.");
    }
    std::string body = build_final_answer_prompt(state.provider, target.model, prompt, evidence_text);
    state.status = "Writing final answer...";
    state.last_result = "Preparing the final answer from verified results...";
    set_pending_text(state, "Writing final answer");
    send_provider_call(host, target, std::move(body), AiStage::Finalizer, 0);
}

}  // namespace narvo
