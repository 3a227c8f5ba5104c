/*
 * Checks the functions that turn a provider's raw reply into text for the user and decide whether
 * a local answer is good enough. Text is first extracted in the shape the provider uses, then
 * filtered for leaked reasoning and stripped of its end marker. For the local model, the finish
 * reason and the last words decide whether a second request is needed, and the payload for that
 * request is derived from the first one. The replies are plain strings, many built by chat_reply,
 * so no service is started here.
 */
#include "ai/reply.hpp"

#include <gtest/gtest.h>

#include "ai/provider_service.hpp"

namespace narvo {
namespace {

// An empty optional means the reply holds no text in the expected shape. An empty string means
// text was found but nothing was left once the think blocks were dropped, as with "<think>only
// thinking".
TEST(ExtractReplyText, ReadsEachShapeAndDropsThinkBlocks) {
    struct Case {
        AiProvider provider;
        std::string reply;
        std::optional<std::string> text;
    };
    // An unclosed think tag drops the rest of the text, while a closing tag without an opening one
    // stays. The provider decides the shape, so Claude refuses a chat-completions reply. For
    // Gemini, parts marked as thought are skipped if another part exists; with two thought parts
    // the last one, "t2", is used. An object with the member "0" is accepted in place of the
    // choices array.
    const std::vector<Case> cases{
        {AiProvider::ChatGpt, test::chat_reply("<think>plan</think>\n\nThe answer."), "The answer."},
        {AiProvider::Local, test::chat_reply("Sentence. <think>never closed"), "Sentence."},
        {AiProvider::Local, test::chat_reply("<think>only thinking"), ""},
        {AiProvider::Local, test::chat_reply("a </think> b"), "a </think> b"},
        {AiProvider::Local, test::chat_reply("x<think>1</think>y<think>2</think>z"), "xyz"},
        {AiProvider::Grok, R"({"message":{"content":" ollama "}})", "ollama"},
        {AiProvider::Custom, R"({"response":"generate kind"})", "generate kind"},
        {AiProvider::Custom, R"(["response"])", std::nullopt},
        {AiProvider::Claude, R"({"content":[{"type":"text","text":"Claude says"}]})", "Claude says"},
        {AiProvider::Claude, test::chat_reply("not for claude"), std::nullopt},
        {AiProvider::Gemini, R"({"candidates":[{"content":{"parts":[{"text":"thought","thought":true},{"text":"answer"}]}}]})", "answer"},
        {AiProvider::Gemini, R"({"candidates":[{"content":{"parts":[{"text":"t1","thought":true},{"text":"t2","thought":true}]}}]})", "t2"},
        {AiProvider::Gemini, R"({"error":{"code":400,"message":"API key not valid"}})", "Gemini API Error: API key not valid"},
        {AiProvider::Gemini, R"({"candidates":[{"content":{"parts":{}}}]})", std::nullopt},
        {AiProvider::Local, "not json", std::nullopt},
        {AiProvider::Local, R"({"choices":[{"message":{"content":5}}]})", std::nullopt},
        {AiProvider::Local, R"({"choices":{"0":{"message":{"content":"member 0"}}}})", "member 0"},
        {AiProvider::Local, R"({"choices":[["x"]]})", std::nullopt},
        {AiProvider::Local, R"({"choices":[{"message":{"content":"cut)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_reply_text(c.provider, c.reply), c.text) << c.reply;
}

// One phrase may occur in an ordinary answer, so text counts as reasoning only from two phrases
// on, in upper or lower case. The filter then gives no text at all, not a shortened one.
TEST(ReasoningText, NeedsTwoPhrasesInAnyCase) {
    EXPECT_TRUE(is_reasoning_text("THINKING PROCESS: x\nFinal Polish: y"));
    EXPECT_FALSE(is_reasoning_text("Thinking process: just one"));
    EXPECT_EQ(filter_reasoning_text(std::string("Analyze the request: a. Internal markers: b")), std::nullopt);
    EXPECT_EQ(filter_reasoning_text(std::string("fine")), "fine");
    // Repeated markers at the end are all removed, together with the white space around them.
    EXPECT_EQ(strip_final_marker("  Done.\n<narvo_final/>\n<narvo_final/> "), "Done.");
}

TEST(ReadUsage, NamesWhatIsThereAndUnknownForTheRest) {
    EXPECT_EQ(read_usage(test::chat_reply("x")), "finish_reason=stop, prompt_tokens=unknown, completion_tokens=unknown");
    // The completion count is the string "2", not a number, so it reads as unknown while the
    // numeric 10 is kept.
    EXPECT_EQ(read_usage(R"({"choices":[{"finish_reason":"length"}],"usage":{"prompt_tokens":10,"completion_tokens":"2"}})"),
              "finish_reason=length, prompt_tokens=10, completion_tokens=unknown");
    // A reply that is not valid JSON still gives a full line of unknowns, so the result can go
    // into an error message without a check.
    EXPECT_EQ(read_usage("{"), "finish_reason=unknown, prompt_tokens=unknown, completion_tokens=unknown");
}

// The finish reason is "stop" in every case of the table, so only the text decides there. The
// checks after the loop cover the finish reason and a missing text.
TEST(LocalCompletion, JudgesHowTheAnswerEnds) {
    struct Case {
        std::string text;
        bool needs_retry;
    };
    // An ending such as "the", "and", a comma, a colon or an open bracket shows a cut-off answer,
    // even with bold marks behind the colon. A missing full stop alone is no sign of one: "Summary
    // heading" passes. Korean text ending in a particle (에서, 는) is unfinished, while the verb
    // ending 니다 is complete. The last case ends with a full stop but holds two reasoning phrases,
    // so it needs a retry.
    const std::vector<Case> cases{
        {"The value is 12.", false},
        {"Look at the", true},
        {"Look at THE", true},
        {"This and", true},
        {"값은 12입니다", false},
        {"결과는 다음과 같습니다", false},
        {"측정은 로그에서", true},
        {"엔진 속도는", true},
        {"Load is 45%", false},
        {"Speeds:", true},
        {"**Summary:**", true},
        {"He said \u201CAll good.\u201D", false},
        {"ends with ,", true},
        {"List (", true},
        {"Count 3 회", false},
        {"Total 5s", false},
        {"ok", false},
        {"Summary heading", false},
        {"\"\"", false},
        {"", true},
        {"Use @log.ids bus=1 then", false},
        {"Thinking process: a\nFinal polish: b.", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_local_completion(test::chat_reply(c.text), c.text), c.needs_retry) << c.text;
    }
    // A finish reason of "length" forces a retry even when the text looks complete.
    EXPECT_TRUE(check_local_completion(test::chat_reply("Done.", "length"), std::string("Done.")));
    EXPECT_TRUE(check_local_completion(test::chat_reply("@log.ids", "length"), std::string("@log.ids")));
    EXPECT_TRUE(check_local_completion("{}", std::nullopt));
}

// The instruction is appended to the first system message, wherever it stands in the list. Here
// that is the second message; the user message before it and the later system message "T" keep
// their text.
TEST(LocalRetryPayload, SwitchesThinkingOffAndAsksForOneFinalAnswer) {
    const auto body = build_local_retry_payload(
        R"({"model":"q","think":true,"thinking_budget_tokens":256,"chat_template_kwargs":{"enable_thinking":true,"x":1},)"
        R"("messages":[{"role":"user","content":"u"},{"role":"system","content":"S"},{"role":"system","content":"T"}]})");
    ASSERT_TRUE(body.has_value()) << body.error();
    const json::Value v = *json::parse(*body);
    EXPECT_EQ(*v.find("model"), json::Value("q"));
    EXPECT_EQ(*v.find("think"), json::Value(false));
    EXPECT_EQ(*v.find("max_tokens"), json::Value(std::uint64_t{512}));
    EXPECT_EQ(v.find("thinking_budget_tokens"), nullptr);
    // The template arguments are replaced as a whole, so the member "x" from the first request is
    // gone.
    EXPECT_EQ(json::write_compact(*v.find("chat_template_kwargs")), R"({"enable_thinking":false})");
    const auto& messages = v.find("messages")->as_array();
    EXPECT_EQ(*messages[0].find("content"), json::Value("u"));
    EXPECT_EQ(messages[1].find("content")->as_string(),
              "S\n\nRewrite the response as one complete final user-facing answer. Include every requested result from "
              "the tool memory, finish all sentences, and end with `<narvo_final/>` on its own line. Do not reveal "
              "internal reasoning or request a command that already ran.");
    EXPECT_EQ(*messages[2].find("content"), json::Value("T"));

    // Without a system message, the user message still comes first and unchanged.
    const auto plain = build_local_retry_payload(R"({"messages":[{"role":"user","content":"u"}]})");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(json::parse(*plain)->find("messages")->as_array()[0], *json::parse(R"({"role":"user","content":"u"})"));
    // Valid JSON that is not an object gets a fixed message; text that cannot be parsed gets a
    // prefix followed by the detail.
    EXPECT_EQ(build_local_retry_payload("[1]"), std::unexpected(std::string("Failed to prepare local AI retry payload.")));
    EXPECT_TRUE(build_local_retry_payload("{").error().starts_with("Failed to prepare local AI retry: "));
}

}  // namespace
}  // namespace narvo
