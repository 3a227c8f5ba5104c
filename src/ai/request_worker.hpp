#pragma once

// One provider call on a thread of its own: waits for a local server that is
// still starting, posts, waits while the local server loads its model, takes
// the answer out, retries a cut-off local answer once, and posts exactly one
// AiWorkerReply (a closed channel is ignored).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "ai/local_server.hpp"
#include "ai/transport.hpp"
#include "ai/turn_records.hpp"
#include "base/channel.hpp"

namespace narvo {

struct WorkerTiming {
    // How long a local server that answers "loading model" is waited for, from the start of the call.
    std::chrono::milliseconds local_loading_window{180000};
    // The pause between two attempts is ten of these steps; the stop flag is looked at between them.
    std::chrono::milliseconds loading_pause_step{100};
    TransportLimits transport;
};

struct AiRequestJob {
    Sender<AiWorkerReply> reply_to;
    ProviderPost post;
    std::shared_ptr<std::atomic<bool>> cancel;
    AiStage stage = AiStage::Router;
    std::uint8_t round = 0;
    std::optional<LocalServerReadiness> local_server;  // set: wait for its port before the first post
    WorkerTiming timing;
};

// The thread body.
void ai_request_worker(AiRequestJob job);

// The result the worker would post (the body of ai_request_worker without the
// channel). An answer holding the key (`scrub_key`) has it taken out when
// the key has 16 characters or more; a stop during that scrub gives
// kRequestCanceled.
std::expected<std::string, std::string> run_provider_call(const AiRequestJob& job);

}  // namespace narvo
