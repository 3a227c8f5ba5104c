/*
 * Drives provider calls against the loopback service and checks what comes back for each scripted
 * reply. Some tests run a call directly on the test thread and read its result. Others go through
 * start_ai_request, which counts the call against the turn's budgets and starts a worker that
 * answers over a channel held in the assistant state. Replies are scripted by request number,
 * which keeps counting through a test, so a reply must be in place before the call that uses it,
 * and a request count shows whether a retry happened. The last tests need no service and check how
 * a turn ends and what a fresh state holds.
 */
#include "ai/request_worker.hpp"

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ai/dispatch.hpp"
#include "ai/provider.hpp"
#include "ai/provider_service.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Member order matters: the service is built from the path of dir_, and destruction runs in
// reverse, so the server is killed before its folder goes. Each test gets its own fixture, so
// request numbers start at 1 again.
class RequestWorkerTest : public ::testing::Test {
protected:
    // Blocks until the call has its final result, including any retries. The cancel flag is shared
    // with the job, so setting cancel_ in a test affects the calls made after it.
    std::expected<std::string, std::string> call(AiProvider provider, const std::string& body,
                                                 std::chrono::milliseconds loading_window = 10s) {
        AiRequestJob job;
        job.post = ProviderPost{provider, service_.base() + "/v1/chat/completions", "", body, "m"};
        job.cancel = cancel_;
        job.timing.local_loading_window = loading_window;
        // A short pause between attempts keeps the loading test fast.
        job.timing.loading_pause_step = 5ms;
        // The certificate is self-signed and made for this run, so the client must be told to
        // accept it or the TLS handshake fails.
        job.timing.transport.extra_ca_file = service_.certificate().string();
        return run_provider_call(job);
    }

    testing::TempDir dir_;
    test::ProviderService service_{dir_.path()};
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// Each of the first three replies would make a local call ask again or wait: a finish reason of
// "length", a loading message and reasoning text. The hosted and Custom providers take one request
// each, which the count of 3 proves.
TEST_F(RequestWorkerTest, HostedRepliesAreReadOnceAndUnreadableOnesNameTheProvider) {
    service_.answer(1, test::chat_reply("Answer <narvo_final/>", "length"));
    EXPECT_EQ(call(AiProvider::ChatGpt, "{}"), "Answer");
    service_.answer(2, "{\"error\":{\"message\":\"loading model\"}}");
    EXPECT_EQ(call(AiProvider::Grok, "{}"), std::unexpected(std::string("Could not parse AI response from Grok.")));
    service_.answer(3, test::chat_reply("Thinking process: x. Final polish: y."));
    EXPECT_EQ(call(AiProvider::Custom, "{}"), std::unexpected(std::string("Could not parse AI response from Custom.")));
    EXPECT_EQ(service_.request_count(), 3);
    // A byte-order mark before the JSON is no part of it.
    service_.answer(4, "\xEF\xBB\xBF" + test::chat_reply("Marked answer"));
    EXPECT_EQ(call(AiProvider::ChatGpt, "{}"), "Marked answer");
    service_.answer(5, "\xEF\xBB\xBF" + test::chat_reply("Marked local answer"));
    EXPECT_EQ(call(AiProvider::Local, "{}"), "Marked local answer");
}

// The first two replies word the unavailable server differently, and both lead to another request,
// so one call uses three requests. The caller sees only the answer from the third.
TEST_F(RequestWorkerTest, ALoadingLocalServerIsAskedAgainUntilItsWindowCloses) {
    service_.script(1, R"({"status": 503, "body": "{\"error\":{\"code\":503,\"message\":\"Loading MODEL\"}}"})");
    service_.script(2, R"({"status": 503, "body": "{\"error\":{\"code\":\"503\",\"message\":\"unavailable\"}}"})");
    service_.answer(3, test::chat_reply("Ready now."));
    EXPECT_EQ(call(AiProvider::Local, "{}"), "Ready now.");
    EXPECT_EQ(service_.request_count(), 3);

    // With a window of 0 ms the first loading reply already ends the call, so only request 4 is
    // used.
    service_.script(4, R"({"status": 503, "body": "{\"error\":{\"message\":\"loading model\"}}"})");
    EXPECT_EQ(call(AiProvider::Local, "{}", 0ms),
              std::unexpected(std::string("Local AI is still loading the model. Please try again in a moment.")));

    // The flag is set before the call, so no request is posted and the count stays at 4.
    cancel_->store(true);
    EXPECT_EQ(call(AiProvider::Local, "{}"), std::unexpected(std::string(kRequestCanceled)));
    EXPECT_EQ(service_.request_count(), 4);
}

// A local call makes at most two requests here: the original and one retry. The groups below cover
// a retry that succeeds, one that is cut off again, one that gives only reasoning, and a request
// that is not retried at all.
TEST_F(RequestWorkerTest, ACutOffLocalAnswerIsRetriedOnceWithThinkingOff) {
    const std::string body = R"({"think":true,"messages":[{"role":"system","content":"S"},{"role":"user","content":"q"}]})";
    service_.answer(1, test::chat_reply("The speed is", "length"));
    service_.answer(2, test::chat_reply("The speed is 80 km/h.\n<narvo_final/>"));
    EXPECT_EQ(call(AiProvider::Local, body), "The speed is 80 km/h.");
    const json::Value request = service_.request(2);
    // The record holds the sent body as a string, so it has to be parsed a second time to look
    // inside.
    const json::Value* sent = request.find("body");
    ASSERT_NE(sent, nullptr);
    const auto retry = json::parse(sent->as_string());
    ASSERT_TRUE(retry.has_value());
    ASSERT_NE(retry->find("think"), nullptr);
    EXPECT_EQ(*retry->find("think"), json::Value(false));

    // The usage figures in the error come from the retry. The first reply carries no usage, so its
    // counts would read as unknown.
    service_.answer(3, test::chat_reply("Half of the", "length"));
    service_.script(4, R"({"status": 200, "body": "{\"choices\":[{\"message\":{\"content\":\"still the\"},\"finish_reason\":\"length\"}],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":512}}"})");
    EXPECT_EQ(call(AiProvider::Local, body),
              std::unexpected(std::string("The local AI stopped before completing its answer after an automatic retry "
                                          "(finish_reason=length, prompt_tokens=9, completion_tokens=512). Please try "
                                          "again with a shorter context or a more specific request.")));
    // The retry's text is dropped as reasoning, which leaves no answer to call incomplete, hence
    // the different message.
    service_.answer(5, test::chat_reply("x", "length"));
    service_.answer(6, test::chat_reply("Thinking process: a. Final polish: b."));
    EXPECT_EQ(call(AiProvider::Local, body),
              std::unexpected(std::string("The local AI did not produce a final answer. Please try again.")));

    // A body with response_format asks for structured output, so the sentence check does not apply
    // and the cut-off JSON is returned as it is. The count of 7 is three calls with two requests
    // each plus this single one.
    service_.answer(7, test::chat_reply("{\"action\":", "length"));
    EXPECT_EQ(call(AiProvider::Local, R"({"response_format":{},"messages":[]})"), "{\"action\":");
    EXPECT_EQ(service_.request_count(), 7);
}

// Budgets are charged when a call starts, not when its reply arrives. That is why the counts can
// be checked at once, although the workers are canceled and post nothing.
TEST_F(RequestWorkerTest, BudgetsRefuseTheEighthCallAndTheCharacterAfterTheLimit) {
    AiAssistantState state;
    state.messages.push_back(ChatMessage{"q", "", std::nullopt, true, false});
    state.messages.push_back(ChatMessage{"Understanding your request", "", std::nullopt, false, true});
    state.turn.cancel_flag->store(true);  // the workers end at once without a post
    const auto call_of = [](std::string body) {
        return ProviderCall{AiProvider::Local, "http://127.0.0.1:1/", "", std::move(body), "m", AiStage::Planner, 0, std::nullopt};
    };
    // Seven bodies of two characters each give the 14 characters checked below, and the pending
    // message stays pending because no call was refused.
    for (int i = 0; i < 7; ++i) start_ai_request(state, call_of("{}"));
    EXPECT_EQ(state.turn.provider_calls, 7);
    EXPECT_EQ(state.turn.request_chars_used, 14u);
    EXPECT_TRUE(state.messages.back().pending);
    // The body is empty, so only the call limit can be the reason for this refusal. The refused
    // call is not counted, and the pending message becomes the error.
    start_ai_request(state, call_of(""));
    EXPECT_EQ(state.turn.provider_calls, 7);
    EXPECT_EQ(state.messages.back().text,
              "Error: AI request failed.\nNarvo stopped the AI workflow at the hard limit of 7 provider calls for one request.");
    EXPECT_EQ(state.status, "AI request failed.");

    AiAssistantState chars;
    chars.turn.cancel_flag->store(true);
    std::string korean;
    // This character takes three bytes in UTF-8. The expected 1000 therefore shows that the budget
    // counts characters; bytes would give 3000.
    for (int i = 0; i < 1000; ++i) korean += "가";
    start_ai_request(chars, call_of(korean));
    EXPECT_EQ(chars.turn.request_chars_used, 1000u);
    // 1000 + 299000 lands exactly on 300000, which is still allowed. The next single character is
    // refused and not added to the total.
    start_ai_request(chars, call_of(std::string(299000, 'x')));
    EXPECT_EQ(chars.turn.request_chars_used, 300000u);
    // Taking the receiver out leaves the slot empty, so a channel opened by the refused call would
    // show up. The receiver kept here still gets the reply of the second call.
    auto receiver = std::exchange(chars.reply_receiver, std::nullopt);
    start_ai_request(chars, call_of("x"));
    EXPECT_EQ(chars.turn.request_chars_used, 300000u);
    EXPECT_EQ(chars.turn.provider_calls, 2);
    EXPECT_FALSE(chars.reply_receiver.has_value()) << "a refused call leaves the channel alone";
    EXPECT_EQ(chars.last_result, "Narvo stopped the AI workflow because the cumulative request budget exceeded 300000 characters.");
    ASSERT_TRUE(receiver.has_value());
    // Cancellation does not leave the channel silent: the worker still sends a reply, marked with
    // the stage of its call.
    const auto reply = receiver->recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->result, std::unexpected(std::string(kRequestCanceled)));
    EXPECT_EQ(reply->stage, AiStage::Planner);
}

// The number of threads this process runs now, from /proc/self/status.
int running_threads() {
    // This status file exists on Linux, and its thread count covers only the test process, not the
    // Python service, which runs as a process of its own.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The label "Threads:" is eight characters long, so the rest is white space and the
        // number, and stoi skips the white space.
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

// The first worker is still waiting on its stalled request when a second call opens a new channel.
// Stage and round differ between the two calls, so the reply shows which worker it came from.
TEST_F(RequestWorkerTest, AReplacedChannelLosesTheOlderWorkersReply) {
    AiAssistantState state;
    // Taken before any worker starts, so that a return to this number later means the workers have
    // ended.
    const int threads_before = running_threads();
    service_.script(1, R"({"action": "stall", "seconds": 2})");
    service_.answer(2, test::chat_reply("second"));
    WorkerTiming timing;
    timing.transport.extra_ca_file = service_.certificate().string();
    start_ai_request(state, ProviderCall{AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", "", "{}", "m",
                                         AiStage::Router, 0, std::nullopt}, timing);
    while (service_.request_count() < 1) std::this_thread::sleep_for(10ms);
    // The wait above ensures that the stalled call is request 1, so this one becomes request 2 and
    // gets the scripted answer. Starting it replaces the receiver in the state.
    start_ai_request(state, ProviderCall{AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", "", "{}", "m",
                                         AiStage::Planner, 3, std::nullopt}, timing);
    ASSERT_TRUE(state.reply_receiver.has_value());
    const auto reply = state.reply_receiver->recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->result, "second");
    EXPECT_EQ(reply->stage, AiStage::Planner);
    EXPECT_EQ(reply->round, 3);
    // The stalled worker is stopped; wait until it has answered into its own channel and ended.
    state.turn.cancel_flag->store(true);
    // The deadline turns a worker that never ends into a failed test instead of a hanging one.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (running_threads() > threads_before && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_LE(running_threads(), threads_before) << "the older worker did not end";
    RecvStatus status{};
    // This check means something only after the older worker has ended, because until then a
    // misdirected reply might still be on its way.
    EXPECT_FALSE(state.reply_receiver->try_recv(&status).has_value());
}

// Ending a turn looks for the last message that is still pending, fills in its text and clears the
// mark. Both messages start out pending, so the first call ends "b" and the later one ends "a".
TEST(TurnRecords, EndingsChangeOnlyTheLastPendingMessage) {
    AiAssistantState state;
    add_work_step(state, "AI requested command", "@log.ids", "rows");
    ASSERT_EQ(state.turn.work_details->size(), 1u);
    state.messages = {ChatMessage{"a", "", std::nullopt, false, true}, ChatMessage{"b", "", std::nullopt, false, true}};
    state.busy = true;
    report_ai_failure(state, "x");
    ASSERT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.messages[1].text, "Error: AI request failed.\nx");
    EXPECT_FALSE(state.messages[1].pending);
    EXPECT_EQ(state.messages[1].time_text.size(), 8u);
    ASSERT_TRUE(state.messages[1].work_details.has_value()) << "the ending message takes the turn's work steps";
    ASSERT_EQ(state.messages[1].work_details->size(), 1u);
    EXPECT_EQ(state.messages[1].work_details->at(0).command, "@log.ids");
    EXPECT_FALSE(state.turn.work_details.has_value());
    EXPECT_TRUE(state.messages[0].pending);
    EXPECT_EQ(state.status, "AI request failed.");
    EXPECT_EQ(state.last_result, "x");
    EXPECT_FALSE(state.busy);

    // An answer that comes without work details leaves the turn's steps where they are.
    add_work_step(state, "AI requested command", "@log.ids", "rows");
    // The second message has already ended, so the last pending one is now the first.
    complete_pending_message(state, "Hello.", false);
    EXPECT_EQ(state.messages[0].text, "Hello.");
    EXPECT_FALSE(state.messages[0].work_details.has_value());
    ASSERT_TRUE(state.turn.work_details.has_value());
    EXPECT_EQ(state.turn.work_details->size(), 1u);

    // With no pending message, the user's own message must not be overwritten; the failure is then
    // kept only in the state's last result.
    AiAssistantState none;
    none.messages = {ChatMessage{"u", "", std::nullopt, true, false}};
    report_ai_failure(none, "y");
    ASSERT_EQ(none.messages.size(), 1u);
    EXPECT_EQ(none.messages[0].text, "u");
    EXPECT_EQ(none.last_result, "y");
}

// The spelling matters, as in "ChatGPT" for ChatGpt. The same names appear in the parse errors
// checked earlier.
TEST(ProviderNames, AreTheStoredKeys) {
    const std::vector<std::pair<AiProvider, std::string>> names{
        {AiProvider::Local, "Local"}, {AiProvider::ChatGpt, "ChatGPT"}, {AiProvider::Claude, "Claude"},
        {AiProvider::Gemini, "Gemini"}, {AiProvider::Grok, "Grok"}, {AiProvider::Custom, "Custom"}};
    for (const auto& [provider, name] : names) EXPECT_EQ(display_name(provider), name);
    // A fresh state must match the preset of the Local provider, since its model and endpoint are
    // used until another provider is chosen.
    AiAssistantState fresh;
    EXPECT_EQ(fresh.provider, AiProvider::Local);
    EXPECT_EQ(fresh.model, "qwen3.5-2b-q4");
    EXPECT_EQ(fresh.endpoint, "http://127.0.0.1:39219/v1/chat/completions");
    EXPECT_EQ(fresh.max_context_chars, 12000u);
    EXPECT_TRUE(fresh.thinking_mode);
    EXPECT_EQ(fresh.status, "Ready");
}

}  // namespace
}  // namespace narvo
