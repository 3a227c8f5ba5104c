#pragma once

// The stages of an AI turn after the router call: the analysis start with
// its automatic context, the tool rounds and the round limit, the plan
// correction and the state validation, and the final-answer stage. Each
// leaves the turn with one provider call outstanding or ended.

#include <cstdint>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/host.hpp"

namespace narvo {

// Trimmed copies of the endpoint, model and key, pointed at the local server
// for the Local provider (which is started or reused first).
struct CallTarget {
    std::string endpoint;
    std::string model;
    std::string api_key;
    std::optional<LocalServerReadiness> local_server;
};
// Empty while the local server starts off the window thread: the step returns,
// and `resume` (the step again) runs in a later frame once it has started.
std::expected<std::optional<CallTarget>, std::string> prepare_call_target(AiHost& host,
                                                                          std::function<void(AiHost&)> resume);
// Once the local server's start has ended: the server into the window's
// slot (or its failure kept for the step) and the waiting step run again.
void take_local_server_start(AiHost& host);
// How often a frame looks whether the start has ended.
inline constexpr std::chrono::milliseconds kServerStartPoll{10};

// Sends a call to the target (busy, start instant and the budgets).
void send_provider_call(AiHost& host, const CallTarget& target, std::string body, AiStage stage, std::uint8_t round);

// The text of the last message from the user, or empty.
std::string last_user_prompt(const AiAssistantState& state);
// Sets the text of the last pending message.
void set_pending_text(AiAssistantState& state, std::string text);
// Completes the pending message with an answer: status "Done".
void answer_turn(AiAssistantState& state, std::string answer, bool take_work_details = true);

void start_analysis(AiHost& host, std::string_view prompt, const std::optional<std::string>& analysis_request);
void continue_after_tool_results(AiHost& host, std::string commands, std::string results, std::uint8_t round);
void finish_at_round_limit(AiHost& host, std::string_view prompt, std::string commands);
void request_plan_correction(AiHost& host, std::string_view invalid_reply, std::string_view error, std::uint8_t round);
void request_state_validation(AiHost& host, std::string_view commands, std::uint8_t round);
void finish_analysis(AiHost& host, std::string_view prompt);

// The context text cut to `max_chars` characters at a line end, with the
// truncation marker.
std::string limit_context(std::string context, std::uint64_t max_chars);
// The planner's summary of the retrieved context.
std::string summarize_evidence(std::string_view context);
// The signal-tree queries for the signals a request names (at most four, longest first).
std::vector<std::string> signal_tree_queries(const DbcDatabaseMap& dbcs, std::string_view prompt);

}  // namespace narvo
