#include "ai/turn.hpp"
#include "ai/turn_steps.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "ai/host_stub.hpp"
#include "ai/provider.hpp"
#include "ai/provider_service.hpp"
#include "ai/tool_loop/truncation.hpp"
#include "base/text_trim.hpp"
#include "json/value.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

class AiTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_.commands.load_default_dbcs();
        for (std::uint64_t i = 0; i < 20; ++i) {
            host_.commands.add(test_support::frame_at(1000 + i * 10000, 0x1A0,
                                                      {0x20, 0x03, static_cast<std::uint8_t>(i < 10 ? 0 : 1), 100, 0, 0, 0, 0}));
            host_.commands.add(test_support::frame_at(2000 + i * 10000, 0x200, {50, 0x01, 0x20, 0, 0, 0, 0, 0}));
        }
        AiAssistantState& s = host_.state;
        s.provider = AiProvider::ChatGpt;
        s.endpoint = service_.base() + "/v1/chat/completions";
        s.model = "gpt-test";
        s.api_key_input = " sk-test ";
        s.external_transfer_authorized = true;
        host_.settings.timing.transport.extra_ca_file = service_.certificate().string();
    }
    // Sends the prompt and pumps frames until the turn has ended.
    void run_turn(const std::string& prompt) {
        host_.state.prompt_input = prompt;
        start_ai_turn(host_, false);
        pump_until_idle();
    }
    void pump_until_idle() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (host_.state.busy || host_.state.reply_receiver || host_.state.turn.pending_reply) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the turn did not end";
            pump_ai_workflow(host_);
            std::this_thread::sleep_for(5ms);
        }
    }
    // Pumps frames until the provider service has taken n requests.
    void pump_until_requests(int n) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (service_.request_count() < n) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the provider service never saw request " << n;
            pump_ai_workflow(host_);
            std::this_thread::sleep_for(5ms);
        }
    }
    // Pumps frames until the second call's reply waits to be handled.
    void pump_until_follow_up_ready() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (host_.state.turn.provider_calls < 2 || !host_.state.turn.pending_reply) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second reply never arrived";
            pump_ai_workflow(host_);
            std::this_thread::sleep_for(5ms);
        }
    }
    const ChatMessage& answer() const { return host_.state.messages.back(); }
    std::vector<std::string> step_titles() const {
        std::vector<std::string> titles;
        if (answer().work_details) {
            for (const WorkDetail& step : *answer().work_details) titles.push_back(step.title);
        }
        return titles;
    }
    void router_says_analyse(int n) { service_.answer(n, test::chat_reply("`<NARVO_ANALYSIS_REQUIRED/>`")); }

    testing::TempDir dir_;
    test::ProviderService service_{dir_.path()};
    test::TestAiHost host_;
};

TEST_F(AiTurnTest, ARouterAnswerEndsTheTurnWithoutData) {
    service_.answer(1, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":" Hello there. "})"));
    run_turn("  hi  ");
    EXPECT_EQ(host_.state.status, "Done");
    ASSERT_EQ(host_.state.messages.size(), 2u);
    EXPECT_EQ(host_.state.messages[0].text, "hi");
    EXPECT_TRUE(host_.state.messages[0].from_user);
    EXPECT_EQ(answer().text, "Hello there.");
    EXPECT_FALSE(answer().pending);
    EXPECT_FALSE(answer().work_details.has_value());
    EXPECT_TRUE(host_.state.prompt_input.empty());
    ASSERT_EQ(host_.saved.size(), 1u);
    EXPECT_EQ(host_.saved[0].model, "gpt-test");
    const json::Value request = service_.request(1);
    EXPECT_EQ(*request.find("headers")->find("authorization"), json::Value("Bearer sk-test"));
    EXPECT_EQ(host_.state.turn.provider_calls, 1);
}

// What the router's reply decides: a direct answer only for a non-blank answer
// independent of the data; otherwise the analysis, with the router's rewritten
// request only when it says the request leans on the previous turn.
TEST_F(AiTurnTest, TheRouterReplyChoosesTheAnswerOrTheAnalysisAndItsRequest) {
    struct Case {
        std::string reply;
        std::optional<std::string> planned_request;  // absent: answered directly
    };
    const std::string prompt = "How fast was it?";
    const Case cases[] = {
        {R"({"action":"answer","independent_of_current_data":true,"answer":" Hi. "})", std::nullopt},
        {R"({"action":"answer","independent_of_current_data":true,"answer":"  "})", prompt},
        {R"({"action":"answer","independent_of_current_data":false,"answer":"Hi."})", prompt},
        {R"({"action":"Analyze","uses_previous_turn":true,"analysis_request":"x"})", prompt},
        {R"({"action":"analyze","uses_previous_turn":false,"analysis_request":"x"})", prompt},
        {R"({"action":"analyze","uses_previous_turn":true,"analysis_request":" speed of bus 1 "})", "speed of bus 1"},
        {R"({"action":"analyze","uses_previous_turn":"true","analysis_request":"x"})", prompt},
        {"not json at all", prompt},
    };
    for (const Case& c : cases) {
        const int before = service_.request_count();
        service_.answer(before + 1, test::chat_reply(c.reply));
        run_turn(prompt);
        if (!c.planned_request) {
            EXPECT_EQ(service_.request_count(), before + 1) << c.reply;
            EXPECT_EQ(answer().text, "Hi.") << c.reply;
            continue;
        }
        ASSERT_GE(service_.request_count(), before + 2) << c.reply;  // the router's, then the planner's
        const auto body = json::parse(service_.request(before + 2).find("body")->as_string());
        ASSERT_TRUE(body.has_value()) << c.reply;
        const std::string& request = body->find("messages")->as_array().at(1).find("content")->as_string();
        EXPECT_TRUE(request.starts_with("Request:\n" + *c.planned_request + "\n\nRound: 0")) << c.reply << "\n" << request;
    }
}

TEST_F(AiTurnTest, AnAnalysisRunsContextPlannerToolRoundAndFinalizer) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@log.ids"));
    service_.answer(3, test::chat_reply(""));
    service_.answer(4, test::chat_reply("The log holds two identifiers.\n<narvo_final/>"));
    run_turn("Which CAN IDs are in the log?");
    EXPECT_EQ(host_.state.status, "Done") << host_.state.last_result;
    EXPECT_EQ(answer().text, "The log holds two identifiers.");
    EXPECT_EQ(service_.request_count(), 4);
    EXPECT_EQ(step_titles(), (std::vector<std::string>{"Automatic context retrieval", "AI requested command"}));
    EXPECT_EQ(host_.state.turn.round_memory.size(), 2u);
    const std::string planner_body = service_.request(2).find("body")->as_string();
    EXPECT_NE(planner_body.find("[app_health]"), std::string::npos) << "the planner sees the evidence summary";
    const std::string final_body = service_.request(4).find("body")->as_string();
    EXPECT_NE(final_body.find("[Evidence 2]"), std::string::npos);
    // The key travels in its header only.
    for (const ChatMessage& message : host_.state.messages) {
        EXPECT_EQ(message.text.find("sk-test"), std::string::npos);
        for (const WorkDetail& step : message.work_details.value_or(std::vector<WorkDetail>{})) {
            EXPECT_EQ((step.command + step.output).find("sk-test"), std::string::npos);
        }
    }
    for (int n = 1; n <= 4; ++n) {
        const json::Value request = service_.request(n);
        EXPECT_EQ(request.find("body")->as_string().find("sk-test"), std::string::npos);
        EXPECT_EQ(request.find("query")->as_string(), "");
    }
    EXPECT_EQ(host_.saved.at(0), host_.state.saved_settings());
}

TEST_F(AiTurnTest, AFollowUpThatCannotStartEndsTheMessage) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@log.ids"));
    host_.state.prompt_input = "Which IDs?";
    start_ai_turn(host_, false);
    pump_until_follow_up_ready();
    host_.state.model = " ";
    pump_until_idle();
    EXPECT_EQ(host_.state.status, "Endpoint and model are required for tool follow-up.");
    EXPECT_FALSE(answer().pending);
    EXPECT_EQ(answer().text, "Error: AI request failed.\nEndpoint and model are required for tool follow-up.");
    EXPECT_NE(host_.state.last_result.find("\n\n[tool_result]\ncommand: "), std::string::npos) << host_.state.last_result;
}

TEST_F(AiTurnTest, AThresholdResultIsAnsweredWithoutAnotherCall) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@signal.threshold signal=EngineSpeed op=gt value=700"));
    run_turn("How long was EngineSpeed above 700 rpm?");
    EXPECT_EQ(host_.state.status, "Done") << host_.state.last_result;
    EXPECT_EQ(service_.request_count(), 2) << "no finalizer call";
    EXPECT_EQ(step_titles().back(), "AI requested command");
    EXPECT_NE(answer().text.find("700"), std::string::npos) << answer().text;
}

// A "command:" line without its blank names no command: the "status: ok" after
// it is no threshold result, and the planner is asked again.
TEST_F(AiTurnTest, AThresholdBlockWithoutTheBlankAfterCommandIsNoAnswer) {
    host_.state.messages.push_back(new_chat_message(host_.state, "How long was EngineSpeed above 700 rpm?", true, false));
    host_.state.messages.push_back(new_chat_message(host_.state, "Understanding your request", false, true));
    continue_after_tool_results(host_, "@signal.threshold signal=EngineSpeed op=gt value=700",
                                "[tool_result]\ncommand:signal.threshold\nstatus: ok\nsignal: EngineSpeed\ncondition: > 700\n"
                                "interval_count: 1\ntotal_duration_s: 0.5\nrows:\n- 0.100000s..0.600000s",
                                1);
    EXPECT_EQ(host_.state.status, "Reviewing Narvo tool results (round 1)...");
    pump_until_requests(1);
    const auto body = json::parse(service_.request(1).find("body")->as_string());
    ASSERT_TRUE(body.has_value());
    EXPECT_NE(body->find("messages")->as_array().at(1).find("content")->as_string().find("Round: 1"), std::string::npos)
        << "a planner call";
    pump_until_idle();
}

// A threshold block that names no one signal is no answer: the planner is
// asked again with it (round 1) before the finalizer answers.
TEST_F(AiTurnTest, AFailedThresholdResultGoesBackToThePlanner) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@signal.threshold q=Speed op=> value=700"));
    service_.answer(3, test::chat_reply(""));
    service_.answer(4, test::chat_reply("Three signals have Speed in their names.\n<narvo_final/>"));
    run_turn("How long was a speed above 700?");
    EXPECT_EQ(host_.state.status, "Done") << host_.state.last_result;
    ASSERT_EQ(host_.state.turn.round_memory.size(), 2u);
    EXPECT_NE(host_.state.turn.round_memory.back().results.find("status: ambiguous"), std::string::npos)
        << host_.state.turn.round_memory.back().commands << "\n" << host_.state.turn.round_memory.back().results;
    ASSERT_EQ(service_.request_count(), 4) << "router, planner, planner again, finalizer";
    const auto body = json::parse(service_.request(3).find("body")->as_string());
    ASSERT_TRUE(body.has_value());
    const std::string& request = body->find("messages")->as_array().at(1).find("content")->as_string();
    EXPECT_NE(request.find("Round: 1"), std::string::npos) << request;
    EXPECT_EQ(answer().text, "Three signals have Speed in their names.");
}

TEST_F(AiTurnTest, AnEqualityOnADbcStateIsValidatedOnceThenRun) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@signal.threshold q=GearState op=\"==\" value=1"));
    service_.answer(3, test::chat_reply("@signal.threshold q=GearState op=\"==\" value=1"));
    run_turn("How long was GearState in Drive?");
    EXPECT_EQ(host_.state.status, "Done") << host_.state.last_result;
    EXPECT_EQ(std::ranges::count(step_titles(), "Discrete state validation"), 1);
    EXPECT_EQ(service_.request_count(), 3) << "router, planner, validation; the threshold result answers";
    EXPECT_NE(service_.request(3).find("body")->as_string().find("state_condition"), std::string::npos);
    EXPECT_NE(answer().text.find("GearState"), std::string::npos) << answer().text;
}

TEST_F(AiTurnTest, BlockedControlCommandsAndTheRoundLimitRunNothing) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@tx.send id=0x100 data=01"));
    run_turn("Do what is needed");
    EXPECT_EQ(host_.state.status, "Done (Tool loop stopped)");
    EXPECT_TRUE(answer().text.starts_with("Narvo stopped the request because the AI attempted a control command"));
    EXPECT_TRUE(host_.commands.applied.empty());
    EXPECT_EQ(service_.request_count(), 2);

    host_.settings.last_tool_round = 0;
    router_says_analyse(3);
    service_.answer(4, test::chat_reply("@log.ids"));
    service_.answer(5, test::chat_reply("@log.frames limit=5"));
    run_turn("Which IDs, 그리고 frames?");
    EXPECT_EQ(host_.state.status, "Done (Max tool depth reached)");
    EXPECT_TRUE(answer().text.starts_with("AI가 허용된 분석 단계 안에"));
    ASSERT_TRUE(answer().work_details.has_value());
    EXPECT_EQ(answer().work_details->back().title, "Command blocked after final analysis round");
    EXPECT_EQ(answer().work_details->back().output, "not_executed: maximum 1 tool rounds already completed");
    // Round 0, the last allowed, ran its command; round 1's was the one blocked, and no planner call followed it.
    EXPECT_EQ(answer().work_details->back().command, "@log.frames limit=5");
    EXPECT_EQ(std::ranges::count(step_titles(), "AI requested command"), 1);
    EXPECT_EQ(service_.request_count(), 5);
}

TEST_F(AiTurnTest, ASecondInvalidPlanEndsTheTurn) {
    router_says_analyse(1);
    // The correction quotes the invalid plan's first 4,000 characters (not bytes).
    const std::string opening = R"({"action":"tool","name":"no.such.command","why":")";
    std::string why;
    for (int i = 0; i < 5000; ++i) why += "\uAC00";
    service_.answer(2, test::chat_reply(opening + why + "\"}"));
    service_.answer(3, test::chat_reply(R"({"action":"tool","name":"still.wrong"})"));
    run_turn("What is the engine speed?");
    EXPECT_EQ(host_.state.status, "AI request failed.");
    EXPECT_TRUE(answer().text.starts_with("Error: AI request failed.\n")) << answer().text;
    const auto titles = step_titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "AI planner validation"), 2);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "AI plan validation"), 1);
    // The work step keeps the whole invalid plan.
    ASSERT_TRUE(answer().work_details.has_value());
    const auto step = std::ranges::find(*answer().work_details, "AI plan validation", &WorkDetail::title);
    ASSERT_NE(step, answer().work_details->end());
    EXPECT_EQ(step->command, opening + why + "\"}");
    const auto body = json::parse(service_.sent_body(3));
    ASSERT_TRUE(body.has_value());
    const json::Value* messages = body->find("messages");
    ASSERT_TRUE(messages != nullptr && messages->is_array() && messages->as_array().size() == 2);
    const json::Value* user = messages->as_array()[1].find("content");
    ASSERT_TRUE(user != nullptr && user->is_string());
    std::string quoted = opening;
    for (std::size_t i = opening.size(); i < 4000; ++i) quoted += "\uAC00";
    EXPECT_NE(user->as_string().find("[planner_validation_feedback]\nPrevious structured plan:\n" + quoted +
                                     "\n\nValidation feedback:\n"),
              std::string::npos);
}

TEST_F(AiTurnTest, BudgetsEndTheTurnAtTheirEdges) {
    host_.settings.budget.max_calls = 1;
    router_says_analyse(1);
    run_turn("How fast?");
    EXPECT_EQ(answer().text, "Error: AI request failed.\nNarvo stopped the AI workflow at the hard limit of 1 provider "
                             "calls for one request.");
    EXPECT_EQ(service_.request_count(), 1);

    host_.settings.budget.max_calls = 7;
    const std::string reply = R"({"action":"answer","independent_of_current_data":true,"answer":"Fine."})";
    service_.answer(2, test::chat_reply(reply));
    host_.settings.max_response_chars = reply.size();
    run_turn("exactly at the limit");
    EXPECT_EQ(answer().text, "Fine.");
    host_.settings.max_response_chars = reply.size() - 1;
    run_turn("one past the limit");
    EXPECT_EQ(answer().text, fmt::format("Error: AI request failed.\nNarvo stopped the AI workflow because the cumulative "
                                         "response budget exceeded {} characters.",
                                         reply.size() - 1));
}

TEST_F(AiTurnTest, AStopDuringAnyStageEndsTheTurnAsStopped) {
    service_.script(1, R"({"action": "stall", "seconds": 20})");
    host_.state.prompt_input = "hello";
    start_ai_turn(host_, false);
    // Stop only once the stalled request is in the service's hands, so that the next turn's
    // router request is numbered 2 however slowly the worker got going.
    pump_until_requests(1);
    stop_ai_turn(host_.state);
    pump_until_idle();
    EXPECT_FALSE(service_.stall_ended(1)) << "the turn ended with the stop, not with the stall";
    EXPECT_EQ(host_.state.status, "Stopped");
    EXPECT_EQ(answer().text, "AI response stopped.");
    EXPECT_FALSE(host_.state.turn.cancel_flag->load());

    router_says_analyse(2);
    service_.script(3, R"({"action": "stall", "seconds": 20})");
    host_.state.prompt_input = "planner stage";
    start_ai_turn(host_, false);
    pump_until_requests(3);
    host_.state.turn.stop_text = "AI generation stopped because Local AI installation has started.";
    host_.state.turn.cancel_flag->store(true);
    pump_until_idle();
    EXPECT_EQ(answer().text, "AI generation stopped because Local AI installation has started.");
    EXPECT_FALSE(host_.state.turn.stop_text.has_value());

    router_says_analyse(4);
    service_.answer(5, test::chat_reply(""));
    service_.script(6, R"({"action": "stall", "seconds": 20})");
    host_.state.prompt_input = "summary please";
    start_ai_turn(host_, false);
    pump_until_requests(6);
    EXPECT_EQ(host_.state.status, "Writing final answer...");
    stop_ai_turn(host_.state);
    pump_until_idle();
    EXPECT_EQ(host_.state.status, "Stopped");
    EXPECT_EQ(answer().text, "AI response stopped.");
}

// A measurement start stops only a turn that runs: an idle assistant keeps
// its status, and no stop waits for the next turn.
TEST(AiTurnStop, AMeasurementStartLeavesAnIdleAssistantAlone) {
    AiAssistantState state;
    stop_ai_turn_for_measurement(state);
    EXPECT_EQ(state.status, "Ready");
    EXPECT_FALSE(state.turn.cancel_flag->load());
    EXPECT_FALSE(state.turn.stop_text.has_value());
}

TEST_F(AiTurnTest, RepliesWaitOneFrameAndAVanishedWorkerEndsTheMessage) {
    router_says_analyse(1);
    service_.answer(2, test::chat_reply("@log.ids"));
    service_.script(3, R"({"action": "stall", "seconds": 5})");
    host_.state.prompt_input = "Which IDs?";
    start_ai_turn(host_, false);
    pump_until_follow_up_ready();
    EXPECT_EQ(host_.state.status, "Executing local commands...");
    EXPECT_EQ(answer().text, "Running Narvo analysis tools");
    EXPECT_TRUE(answer().pending);
    pump_ai_workflow(host_);
    EXPECT_EQ(host_.state.status, "Reviewing Narvo tool results (round 1)...");
    stop_ai_turn(host_.state);
    pump_until_idle();

    auto [sender, receiver] = unbounded_channel<AiWorkerReply>();
    host_.state.messages.push_back(ChatMessage{"Understanding your request", "", std::nullopt, false, true});
    host_.state.reply_receiver.emplace(std::move(receiver));
    host_.state.busy = true;
    { auto gone = std::move(sender); }
    pump_ai_workflow(host_);
    EXPECT_FALSE(answer().pending);
    EXPECT_EQ(answer().text, "Error: AI request failed.\nAI worker disconnected.");
    EXPECT_FALSE(host_.state.busy);
}

TEST_F(AiTurnTest, TheTurnStartRefusesWhatCannotBeSent) {
    host_.state.prompt_input = "x";
    start_ai_turn(host_, true);
    EXPECT_EQ(host_.state.status, "AI paused during logging.");
    host_.state.external_transfer_authorized = false;
    start_ai_turn(host_, false);
    EXPECT_EQ(host_.state.status, "External data transfer confirmation required.");
    host_.state.external_transfer_authorized = true;
    host_.state.endpoint = "  ";
    start_ai_turn(host_, false);
    EXPECT_EQ(host_.state.status, "Endpoint and model are required.");
    EXPECT_TRUE(host_.state.messages.empty());
    EXPECT_EQ(service_.request_count(), 0);

    host_.state.prompt_input = "@log.ids";
    start_ai_turn(host_, false);
    ASSERT_EQ(host_.state.messages.size(), 2u);
    EXPECT_NE(answer().text.find("command: log.ids"), std::string::npos) << answer().text;
    EXPECT_EQ(service_.request_count(), 0);
}

// The status counts the output's characters, not its bytes.
TEST_F(AiTurnTest, ADirectRunCountsCharactersNotBytes) {
    host_.state.prompt_input = "@signal.stats name=\u00e9t\u00e9";
    start_ai_turn(host_, false);
    const std::string& output = host_.state.last_result;
    std::size_t accented = 0;
    for (std::size_t at = output.find("\u00e9"); at != std::string::npos; at = output.find("\u00e9", at + 1)) ++accented;
    ASSERT_GT(accented, 0u) << output;
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count_if(output, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })),
              2 * accented)
        << "the output holds no other letter outside ASCII";
    EXPECT_EQ(host_.state.status, fmt::format("Command executed: {} chars", output.size() - accented));
}

// A direct run shows its rows shortened and keeps the whole output in its one
// work detail; help, alone or in several lines, is shown whole without one.
TEST_F(AiTurnTest, DirectCommandsAnswerWithTheirWorkDetailAndHelpStandsAlone) {
    for (std::uint32_t i = 0; i < 400; ++i) host_.commands.add(test_support::frame_at(300000 + std::uint64_t{i} * 1000, 0x300 + i, {1}));
    struct Case {
        std::string prompt;
        bool help_only;
    };
    for (const Case& c : {Case{"@log.ids", false}, Case{"@help", true}, Case{"@help\n@manual", true},
                          Case{"@help\n@log.ids", false}}) {
        SCOPED_TRACE(c.prompt);
        host_.state.messages.clear();
        host_.saved.clear();
        host_.state.prompt_input = c.prompt;
        start_ai_turn(host_, false);
        ASSERT_EQ(host_.state.messages.size(), 2u);
        const std::string& output = host_.state.last_result;
        EXPECT_EQ(host_.state.status, fmt::format("Command executed: {} chars", count_characters(output)));
        EXPECT_EQ(host_.saved.size(), 1u) << "the settings are stored";
        EXPECT_TRUE(host_.state.prompt_input.empty());
        if (c.help_only) {
            EXPECT_EQ(answer().text, output);
            EXPECT_FALSE(answer().work_details.has_value());
            continue;
        }
        EXPECT_EQ(answer().text, truncate_tool_blocks(output)) << "each command's block is shortened on its own";
        ASSERT_TRUE(answer().work_details.has_value());
        ASSERT_EQ(answer().work_details->size(), 1u);
        EXPECT_EQ(answer().work_details->front().title, "Direct Narvo command");
        EXPECT_EQ(answer().work_details->front().command, c.prompt);
        EXPECT_EQ(answer().work_details->front().output, output);
    }
    EXPECT_LT(host_.state.messages.back().text.size(), host_.state.last_result.size()) << "402 identifiers are shortened";
}


// A reply of the provider service: the status, the body and the headers.
std::string service_reply(std::uint64_t status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    json::Value reply = json::Value::object();
    reply.set("status", json::Value(status));
    reply.set("body", json::Value(body));
    json::Value header_values = json::Value::object();
    for (const auto& [name, value] : headers) header_values.set(name, json::Value(value));
    reply.set("headers", std::move(header_values));
    return json::write_compact(reply);
}

// A gateway echoes the key in the spellings it re-encodes it in, in failures
// and in an answer: neither the transcript nor the console shows any part of
// it, while the text around it stays.
TEST_F(AiTurnTest, TheTranscriptAndTheConsoleShowTheKeyInNoSpelling) {
    const std::string key = "sk-Live/9f+E&d=Q7x2Kp4Wz8M";
    host_.state.api_key_input = key;
    struct Case {
        std::string name;
        std::string reply;
        std::string shown;  // a part of the text around the key that stays
    };
    const std::vector<Case> cases{
        {"the key across the cut of a long message",
         service_reply(500, R"({"error":{"message":")" + std::string(375, 'x') + key + R"( rejected"}})"), "xxx***"},
        {"a Location encoded twice",
         service_reply(302, "", {{"Location", "https://login.example/?next=sk-Live%252F9f%252BE%2526d%253DQ7x2Kp4Wz8M&a=1"}}),
         "?next=***&a=1"},
        {"character references inside JSON",
         service_reply(400, R"({"error":{"message":"API key &quot;sk-Live&#47;9f&#43;E&amp;d&#61;Q7x2Kp4Wz8M&quot; not valid"}})"),
         "not valid"},
        {"base64 of the key", service_reply(401, R"({"error":{"message":"token c2stTGl2ZS85ZitFJmQ9UTd4MktwNFd6OE0= refused"}})"),
         "refused"},
        {"base64 of user:key",
         service_reply(401, R"({"error":{"message":"Authorization: Basic dXNlcjpzay1MaXZlLzlmK0UmZD1RN3gyS3A0V3o4TQ== refused"}})"),
         "Basic "},
        {"halves in two adjacent strings",
         service_reply(502, "upstream refused key \"sk-Live/9f+E\" \"&d=Q7x2Kp4Wz8M\" for this route\nmore"), "for this route"},
        {"an answer holding the key",
         service_reply(200, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Your key )" + key +
                                             R"( works."})")),
         "Your key *** works."},
    };
    // Any eight characters of the key in a row, in any letter case, or twelve of its base64 forms.
    const auto shows_key = [&](const std::string& text) {
        const std::string lower = ascii_lower(text);
        for (std::size_t at = 0; at + 8 <= key.size(); ++at) {
            if (lower.find(ascii_lower(key.substr(at, 8))) != std::string::npos) return true;
        }
        for (const std::string encoded : {"c2stTGl2ZS85ZitFJmQ9UTd4MktwNFd6OE0", "dXNlcjpzay1MaXZlLzlmK0UmZD1RN3gyS3A0V3o4TQ"}) {
            for (std::size_t at = 8; at + 12 <= encoded.size(); ++at) {
                if (text.find(encoded.substr(at, 12)) != std::string::npos) return true;
            }
        }
        return false;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.script(++n, c.reply);
        run_turn("hello");
        ASSERT_EQ(service_.request_count(), n);
        EXPECT_FALSE(shows_key(answer().text)) << answer().text;
        EXPECT_NE(answer().text.find(c.shown), std::string::npos) << answer().text;
        for (const std::string& line : host_.console_errors) EXPECT_FALSE(shows_key(line)) << line;
    }
    EXPECT_EQ(host_.console_errors.size(), cases.size() - 1) << "each failure reached the console";

    // Answers holding spellings of the key a scrub of the sent forms would
    // miss: neither the transcript nor the next provider's history holds them.
    std::string hex, spaced_hex, zero_width, soft_hyphen;
    for (const char c : key) {
        hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
        spaced_hex += fmt::format("{}{:02X}", spaced_hex.empty() ? "" : " ", static_cast<unsigned char>(c));
        zero_width += std::string(zero_width.empty() ? "" : "\xE2\x80\x8B") + c;
        soft_hyphen += std::string(soft_hyphen.empty() ? "" : "\xC2\xAD") + c;
    }
    const std::vector<std::pair<std::string, std::string>> spellings{
        {"Key hex " + hex + " noted.", hex},
        {"Key hex " + spaced_hex + " noted.", spaced_hex},
        {"The gateway logged Bearer " + key.substr(0, 20) + "... for it.", key.substr(0, 20)},
        {"Key " + key.substr(2, 17) + "\xE2\x80\xA6 for it.", key.substr(2, 17)},
        {"Key " + zero_width + " noted.", zero_width},
        {"Key " + soft_hyphen + " noted.", soft_hyphen},
    };
    for (const auto& [said, spelling] : spellings) {
        SCOPED_TRACE(said);
        json::Value answer_json = json::Value::object();
        answer_json.set("action", json::Value("answer"));
        answer_json.set("independent_of_current_data", json::Value(true));
        answer_json.set("answer", json::Value(said));
        service_.script(++n, service_reply(200, test::chat_reply(json::write_compact(answer_json))));
        run_turn("hello");
        EXPECT_EQ(answer().text.find(spelling), std::string::npos) << answer().text;
        EXPECT_NE(answer().text.find("***"), std::string::npos) << answer().text;
    }
    service_.script(++n, service_reply(200, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Fine."})")));
    run_turn("one more");
    ASSERT_EQ(service_.request_count(), n);
    const std::string history = service_.request(n).find("body")->as_string();
    for (const auto& [said, spelling] : spellings) {
        EXPECT_EQ(history.find(spelling), std::string::npos) << said << " went to the provider: " << history;
    }
}

// Failures of earlier turns (a request error whose redirect held the key, a
// provider's refusal, a stopped call) are the user's record: the next
// provider's request carries the questions but none of them.
TEST_F(AiTurnTest, NoFailureOfATurnGoesToTheNextProviderAsHistory) {
    AiAssistantState& state = host_.state;
    state.provider = AiProvider::Gemini;
    state.endpoint = service_.base();
    state.model = "gemini-x";
    state.api_key_input = "AIzaFirstProviderKey0123456789";
    service_.script(1, service_reply(302, "", {{"Location", "https://login.example/?key=AIzaFirstProviderKey0123456789"}}));
    run_turn("first question");
    service_.script(2, service_reply(401, R"({"error":{"message":"Incorrect API key provided."}})"));
    run_turn("second question");
    service_.script(3, R"({"action": "stall", "seconds": 20})");
    state.prompt_input = "third question";
    start_ai_turn(host_, false);
    pump_until_requests(3);
    stop_ai_turn(state);
    pump_until_idle();
    ASSERT_EQ(state.messages.size(), 6u);
    EXPECT_TRUE(state.messages[1].text.starts_with("Error: AI request failed.\nHTTP 302: ")) << state.messages[1].text;
    EXPECT_EQ(state.messages[3].text, "Error: AI request failed.\nHTTP 401: Incorrect API key provided.");
    EXPECT_EQ(state.messages[5].text, "AI response stopped.");

    test::ProviderService custom{dir_.path() / "custom"};
    custom.answer(1, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Fine."})"));
    state.provider = AiProvider::Custom;
    state.endpoint = custom.base() + "/v1/chat/completions";
    state.model = "custom-model";
    state.api_key_input = "custom-key";
    host_.settings.timing.transport.extra_ca_file = custom.certificate().string();
    run_turn("fourth question");
    ASSERT_EQ(custom.request_count(), 1);
    const std::string body = custom.request(1).find("body")->as_string();
    EXPECT_NE(body.find("third question"), std::string::npos) << "the questions are history: " << body;
    for (const char* failure : {"AI request failed", "HTTP 302", "login.example", "AIzaFirst", "***", "Incorrect API key",
                                "AI response stopped"}) {
        EXPECT_EQ(body.find(failure), std::string::npos) << failure << " in " << body;
    }
}

// With Redact on, every earlier entry goes out as the notice promises: a
// command's tool error without the payload bytes it quotes (made so), and paths of
// every spelling cut to their file names; the prompt goes as typed.
TEST_F(AiTurnTest, RedactionCoversToolErrorsAndEveryPathSpellingOfTheHistory) {
    host_.state.redact_frame_data = true;
    host_.commands.redact = true;
    host_.state.prompt_input = "@tx.send id=0x123 data=A1 B2 C3";
    start_ai_turn(host_, false);
    // The error block is built without the payload, in the transcript too.
    ASSERT_NE(answer().text.find("expected key=value: [bytes redacted]"), std::string::npos) << answer().text;
    ASSERT_EQ(answer().text.find("B2"), std::string::npos) << answer().text;
    service_.answer(1, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Noted."})"));
    run_turn("compare logs/run.asc, ~/traces/old run.asc, /home/ana/my logs/new.asc and \"shared logs/team.asc\"");
    host_.state.prompt_input = "@tx.send id=0x123 data = D4E5F6";
    start_ai_turn(host_, false);
    service_.answer(2, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Noted."})"));
    run_turn("see Kunde_M\u00fcller/x.dbc, /home/ana@corp/y.dbc, file:///srv/logs/z.blf, <~/in/a.dbc> {/opt/b/c.dbc} "
             "path:/var/d/e.asc at 80 km/h, 3 m/s and 9.81 m/s^2 in run/notes");
    service_.answer(3, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Fine."})"));
    const std::string prompt = "and ~/work/next run.asc?";
    run_turn(prompt);
    ASSERT_EQ(service_.request_count(), 3);
    // The router is sent the last four entries: each request is checked for
    // the history it carries, its own prompt going as typed.
    struct Sent {
        int request;
        std::vector<std::string> held_back, sent;
    };
    const std::vector<Sent> requests{
        {1, {"A1", "B2", "C3"}, {"[3 bytes redacted]", "expected key=value: [bytes redacted]"}},
        {2,
         {"A1", "B2", "C3", "D4E5F6", "traces", "ana/", "my logs", "shared logs"},
         {"compare run.asc, old run.asc, new.asc and \\\"team.asc\\\"", "data = [3 bytes redacted]",
          "expected key=value: [bytes redacted]"}},
        {3,
         {"D4E5F6", "logs/", "/home", "Kunde", "ana@corp", "file:", "/srv", "~/in", "/opt", "/var"},
         {"data = [3 bytes redacted]", "expected key=value: [bytes redacted]",
          "see x.dbc, y.dbc, z.blf, <a.dbc> {c.dbc} path:e.asc at 80 km/h, 3 m/s and 9.81 m/s^2 in run/notes",
          "and ~/work/next run.asc?"}},
    };
    for (const Sent& r : requests) {
        const std::string body = service_.request(r.request).find("body")->as_string();
        for (const std::string& held_back : r.held_back) {
            EXPECT_EQ(body.find(held_back), std::string::npos) << held_back << " in request " << r.request << ": " << body;
        }
        for (const std::string& sent : r.sent) {
            EXPECT_NE(body.find(sent), std::string::npos) << sent << " not in request " << r.request << ": " << body;
        }
    }
}

// With Redact on, an error block loses the payload where its message quotes
// it, and keeps its own words that equal a piece of the payload: the range
// "(00 to FF)" and the hint's example read as they are, in the user's
// transcript and in the history sent to the provider, so which words were
// replaced tells nothing of the bytes.
TEST_F(AiTurnTest, RedactionTakesThePayloadWhereTheErrorQuotesItAndKeepsTheErrorsOwnWords) {
    host_.state.redact_frame_data = true;
    host_.commands.redact = true;
    host_.state.prompt_input = "@tx.send id=0x123 data=01,FF,GG";
    start_ai_turn(host_, false);
    const std::string expected = "[tool_error]\ncommand: @tx.send id=0x123 data=[bytes redacted]\n"
                                 "message: invalid data: \"[bytes redacted]\" is not a hexadecimal byte (00 to FF)\n"
                                 "hint: example: @tx.send bus=1 id=0x123 data=01,02,03";
    EXPECT_EQ(answer().text, expected);
    service_.answer(1, test::chat_reply(R"({"action":"answer","independent_of_current_data":true,"answer":"Noted."})"));
    run_turn("why?");
    ASSERT_EQ(service_.request_count(), 1);
    const std::string body = service_.request(1).find("body")->as_string();
    for (const char* sent : {"is not a hexadecimal byte (00 to FF)", "example: @tx.send bus=1 id=0x123 data=01,02,03",
                             "\\\"[bytes redacted]\\\" is not"}) {
        EXPECT_NE(body.find(sent), std::string::npos) << sent << " not in: " << body;
    }
    EXPECT_EQ(body.find("GG"), std::string::npos) << body;
}

}  // namespace
}  // namespace narvo
