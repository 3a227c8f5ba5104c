/*
 * Checks a provider call against the user request's two budgets, counts it in the turn, and hands
 * it to a detached worker thread whose reply comes back through a channel held in the state.
 */
#include "ai/dispatch.hpp"

#include <fmt/format.h>

#include "ai/provider.hpp"
#include "base/saturating.hpp"
#include "base/thread_start.hpp"

namespace narvo {

void start_ai_request(AiAssistantState& state, ProviderCall call, const WorkerTiming& timing, const RequestBudget& budget) {
    const std::uint64_t characters = count_characters(call.body);
    // provider_calls holds the calls made so far: with max_calls 7, the seventh call passes with 6
    // counted and the eighth is refused.
    if (state.turn.provider_calls >= budget.max_calls) {
        report_ai_failure(state, fmt::format("Narvo stopped the AI workflow at the hard limit of {} provider calls for "
                                             "one request.",
                                             budget.max_calls));
        return;
    }
    // The sum saturates, so a huge total cannot wrap round to a small one that would pass. A total
    // equal to the limit is accepted: 290000 used plus 10000 goes out, plus 10001 does not.
    const std::uint64_t used = saturating_add(state.turn.request_chars_used, characters);
    if (used > budget.max_request_chars) {
        report_ai_failure(state, fmt::format("Narvo stopped the AI workflow because the cumulative request budget "
                                             "exceeded {} characters.",
                                             budget.max_request_chars));
        return;
    }
    state.turn.provider_calls = static_cast<std::uint8_t>(state.turn.provider_calls + 1);
    state.turn.request_chars_used = used;

    auto [sender, receiver] = unbounded_channel<AiWorkerReply>();
    state.reply_receiver.emplace(std::move(receiver));
    AiRequestJob job{std::move(sender),
                     ProviderPost{call.provider, std::move(call.endpoint), std::move(call.api_key), std::move(call.body),
                                  std::move(call.model)},
                     state.turn.cancel_flag,
                     call.stage,
                     call.round,
                     call.local_server,
                     timing};
    auto thread = start_thread("the AI request worker", [job = std::move(job)]() mutable { ai_request_worker(std::move(job)); });
    if (!thread) {
        // No worker runs, so no reply can come; the call stays counted in the turn.
        state.reply_receiver.reset();
        report_ai_failure(state, thread.error());
        return;
    }
    thread->detach();
}

}  // namespace narvo
