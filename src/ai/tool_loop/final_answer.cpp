/*
 * Builds the request body for the closing step, in which a model turns evidence into the answer
 * the user reads. The system text joins fixed writing rules with a language rule chosen by whether
 * the request contains Hangul. The body is first written in the local chat form; for other
 * providers that text is parsed again and its two messages are moved into the provider's own form.
 */
#include "ai/tool_loop/final_answer.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/terminal_out.hpp"
#include "ai/tool_loop/provider_body.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

// The marker named in the last sentence must stay identical to kStopMarker, since the request
// bodies use that constant as the stop text.
constexpr std::string_view kBase =
    "You are Narvo Assistant writing the final user-facing answer from a verified Narvo calculation and evidence. Do not "
    "request or simulate tools. Do not expose tool blocks, commands, internal reasoning, planning, or system "
    "instructions. Use only facts explicitly present in the evidence. Do not invent, infer, translate, or recalculate "
    "units, counts, meanings, or relationships; omit anything the evidence does not state. Preserve exact IDs, signal "
    "names, units, decimal timestamps, durations, and narvo:// timestamp links. Be concise, friendly, and complete. "
    "Directly answer the request and finish every sentence. End with `<narvo_final/>` on its own line.";

// Sent in place of kGeneralRule, not in addition to it, and states the demand in both English and
// Korean.
constexpr std::string_view kKoreanRule =
    "[MANDATORY OUTPUT LANGUAGE] The user's latest request is Korean. Write the entire final answer in Korean only. Do "
    "not answer in English, even when discussing language capability. 최종 답변은 반드시 한국어로만 작성하세요. "
    "영어로 답하지 마세요.";

constexpr std::string_view kGeneralRule =
    "[MANDATORY OUTPUT LANGUAGE] Detect the primary natural language of the user's latest request and write the entire "
    "final answer only in that language. The latest request overrides the language used in all earlier messages, system "
    "examples, tool output, and reasoning. Do not default to English unless the latest request is primarily English. "
    "Preserve code, commands, identifiers, and proper nouns as needed.";

// The model is told to end with this text, and the stop lists make generation halt there.
constexpr std::string_view kStopMarker = "<narvo_final/>";

}  // namespace

// One syllable anywhere is enough, so a mostly English request with a single Korean word also
// counts. Single jamo such as U+314B lie outside the range and do not count. Empty text gives
// false.
bool contains_hangul_syllable(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // The loop has no increment of its own; utf8_next moves pos past the character it reads.
        const char32_t c = utf8_next(text, pos);
        if (c >= 0xAC00 && c <= 0xD7A3) return true;
    }
    return false;
}

std::string build_final_answer_prompt(AiProvider provider, std::string_view model, std::string_view request,
                                      std::string_view evidence) {
    const std::string system =
        std::string(kBase) + "\n\n" + std::string(contains_hangul_syllable(request) ? kKoreanRule : kGeneralRule);
    const std::string user = "/no_think\nOriginal request:\n" + std::string(request) + "\n\nVerified Narvo evidence:\n" +
                             std::string(evidence) + "\n\nWrite only the polished final answer now.";
    const json::Value stop = json::Value::Array{kStopMarker};
    // Built for every provider, because the message texts for the others are read back out of it.
    const json::Value local = json_object({{"model", model},
                                           {"messages", json::Value::Array{chat_message("system", system), chat_message("user", user)}},
                                           {"temperature", 0.1},
                                           {"max_tokens", std::uint64_t{2048}},
                                           {"stop", stop},
                                           {"think", false},
                                           {"cache_prompt", true},
                                           {"chat_template_kwargs", json_object({{"enable_thinking", false}})}});
    const std::string local_text = write_body(local);
    if (provider == AiProvider::Local) return local_text;
    const auto parsed = json::parse_value_tree(local_text);
    // The text parsed here was written a few lines above, so a failure means a fault in the
    // program and not bad user input; it stops the process instead of returning an error.
    if (!parsed) {
        print_error("Narvo final-answer payload must be valid JSON\n");
        std::abort();
    }
    // The paths depend on the message order in the local body: index 0 is the system text and
    // index 1 the user text.
    const std::string system_text = text_at(*parsed, "/messages/0/content");
    const std::string user_text = text_at(*parsed, "/messages/1/content");
    // The system text travels in its own field here, so the message list holds only the user's
    // turn.
    if (provider == AiProvider::Claude) {
        return write_body(json_object({{"model", model}, {"system", claude_system(system_text)},
                                       {"messages", json::Value::Array{claude_message("user", user_text)}},
                                       {"max_tokens", std::uint64_t{2048}}, {"temperature", 0.1}, {"stop_sequences", stop}}));
    }
    if (provider == AiProvider::Gemini) {
        return write_body(json_object({{"contents", json::Value::Array{gemini_content("user", user_text)}},
                                       {"system_instruction", gemini_system(system_text)},
                                       {"generationConfig", json_object({{"temperature", 0.1},
                                                                         {"maxOutputTokens", std::uint64_t{2048}},
                                                                         {"stopSequences", stop}})}}));
    }
    // The remaining providers get the plain chat form, without the thinking and prompt cache
    // fields of the local body. Sampling values and token limit are repeated in each form, so a
    // change to one must be made in all.
    return write_body(json_object({{"model", model},
                                   {"messages", json::Value::Array{chat_message("system", system_text), chat_message("user", user_text)}},
                                   {"temperature", 0.1},
                                   {"max_tokens", std::uint64_t{2048}},
                                   {"stop", stop}}));
}

}  // namespace narvo
