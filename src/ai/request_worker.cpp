/*
 * Carries one provider call from the first post to the reply sent back over the channel. The call
 * first waits for a starting local server if the job names one, then posts, and for the local
 * provider posts again while the reply says the model is loading. A hosted reply is parsed at
 * once; a local one may get a single retry with a changed body. Whatever comes out, an answer or
 * an error, passes through the key removal before it is sent. The job's cancel flag is shared with
 * its owner and must be set, since it is read without a null check.
 */
#include "ai/request_worker.hpp"

#include <thread>

#include <fmt/format.h>

#include "ai/key_scrub.hpp"
#include "ai/provider.hpp"
#include "ai/reply.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

using Result = std::expected<std::string, std::string>;

Result canceled() { return std::unexpected(std::string(kRequestCanceled)); }

// A local reply that says the model is still loading.
bool is_loading_reply(std::string_view reply) {
    const auto document = json::parse(reply);
    if (!document) return false;
    const json::Value* message = value_at(*document, "/error/message");
    if (message && message->is_string() && ascii_lower(message->as_string()).find("loading model") != std::string::npos) {
        return true;
    }
    // The code is compared as JSON text, so both the number 503 and the string "503" match.
    const json::Value* code = value_at(*document, "/error/code");
    return code && json::write_compact(*code).find("503") != std::string::npos;
}

// A reasoning trace is refused like a missing text, and the completion marker is taken out only
// here, after the checks have seen it.
Result hosted_answer(AiProvider provider, const std::optional<std::string>& text) {
    if (!text || is_reasoning_text(*text)) {
        return std::unexpected(fmt::format("Could not parse AI response from {}.", display_name(provider)));
    }
    return strip_final_marker(*text);
}

bool has_response_format(std::string_view body) {
    const auto document = json::parse(body);
    return document && document->is_object() && document->find("response_format");
}

Result local_answer(const AiRequestJob& job, const std::string& reply) {
    const auto text = extract_reply_text(AiProvider::Local, reply);
    // A request that asked for a response format is not judged for completeness and so never gets
    // the retry.
    if (has_response_format(job.post.body) || !check_local_completion(reply, text)) {
        return hosted_answer(AiProvider::Local, text);
    }
    auto retry_body = build_local_retry_payload(job.post.body);
    if (!retry_body) return std::unexpected(retry_body.error());
    // The retry keeps the endpoint, key and other settings of the job and replaces only the body.
    ProviderPost retry = job.post;
    retry.body = std::move(*retry_body);
    const auto retry_reply = post_provider_json(retry, *job.cancel, job.timing.transport);
    if (!retry_reply) return std::unexpected(retry_reply.error());
    // A reasoning trace becomes nothing here, so it ends in the error below and not in the message
    // about an incomplete answer.
    const auto retried = filter_reasoning_text(extract_reply_text(AiProvider::Local, *retry_reply));
    if (!retried) return std::unexpected(std::string("The local AI did not produce a final answer. Please try again."));
    if (check_local_completion(*retry_reply, retried)) {
        return std::unexpected(fmt::format(
            "The local AI stopped before completing its answer after an automatic retry ({}). Please try again with a "
            "shorter context or a more specific request.",
            read_usage(*retry_reply)));
    }
    return strip_final_marker(*retried);
}

// A key this long is not ordinary text: an answer that echoes it loses it.
constexpr std::size_t kShortestKeyTakenFromAnswers = 16;

// An error passes through unchanged; only an answer is searched for the key.
Result without_key(Result answer, const AiRequestJob& job) {
    if (!answer || job.post.api_key.size() < kShortestKeyTakenFromAnswers) return answer;
    auto scrubbed = scrub_key_unless_stopped(*answer, job.post.api_key,
                                             ScrubWatch{job.cancel.get(), job.timing.transport.on_scrub_pass});
    if (!scrubbed) return canceled();
    return std::move(*scrubbed);
}

Result provider_answer(const AiRequestJob& job) {
    const auto start = std::chrono::steady_clock::now();
    // The window starts before the wait for the server, so that wait uses part of it. The deadline
    // is looked at only after a loading reply, so a late start still gets one post.
    const auto deadline = job.post.provider == AiProvider::Local ? start + job.timing.local_loading_window : start;
    if (job.cancel->load()) return canceled();
    if (job.local_server) {
        if (auto ready = wait_until_local_server_ready(*job.local_server, *job.cancel); !ready) {
            return std::unexpected(ready.error());
        }
    }
    for (;;) {
        const auto reply = post_provider_json(job.post, *job.cancel, job.timing.transport);
        if (!reply) return std::unexpected(reply.error());
        if (job.post.provider != AiProvider::Local) return hosted_answer(job.post.provider, extract_reply_text(job.post.provider, *reply));
        if (!is_loading_reply(*reply)) return local_answer(job, *reply);
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(std::string("Local AI is still loading the model. Please try again in a moment."));
        }
        // The pause is cut into steps so a stop is noticed soon: with the default of 100 ms, ten
        // steps make one second, and a stop waits for about one step.
        for (int step = 0; step < 10; ++step) {
            if (job.cancel->load()) return canceled();
            std::this_thread::sleep_for(job.timing.loading_pause_step);
        }
        if (job.cancel->load()) return canceled();
    }
}

}  // namespace

Result run_provider_call(const AiRequestJob& job) { return without_key(provider_answer(job), job); }

void ai_request_worker(AiRequestJob job) {
    AiWorkerReply reply{run_provider_call(job), job.stage, job.round};
    (void)job.reply_to.send(std::move(reply));
}

}  // namespace narvo
