#pragma once

// The one way a turn starts a provider call: the two hard budgets of a user
// request (calls, characters of request bodies), then a fresh reply channel
// and a detached request worker.

#include <cstdint>
#include <optional>
#include <string>

#include "ai/request_worker.hpp"
#include "ai/state.hpp"

namespace narvo {

struct RequestBudget {
    std::uint8_t max_calls = 7;
    std::uint64_t max_request_chars = 300000;
};

// One call as a stage asks for it; the texts are trimmed by the caller.
struct ProviderCall {
    AiProvider provider = AiProvider::Local;
    std::string endpoint;
    std::string api_key;
    std::string body;
    std::string model;
    AiStage stage = AiStage::Router;
    std::uint8_t round = 0;
    std::optional<LocalServerReadiness> local_server;
};

// Counts the body's characters (Unicode scalar values); refuses the call
// that would pass either budget through report_ai_failure, leaving the
// counters and the channel as they were; otherwise counts it, replaces the
// reply channel (an older worker's reply is then lost) and starts the worker.
void start_ai_request(AiAssistantState& state, ProviderCall call, const WorkerTiming& timing = {},
                      const RequestBudget& budget = {});

}  // namespace narvo
