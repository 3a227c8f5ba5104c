#pragma once

// Taking the answer out of a provider's reply, cleaning it, and judging
// whether a local model's answer is complete (else building the body of the
// one automatic retry).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "project/settings.hpp"

namespace narvo {

// The completion marker the prompts ask the model to end an answer with.
inline constexpr std::string_view kFinalMarker = "<narvo_final/>";

// The value at an RFC 6901 pointer ("/choices/0/message/content"), or nullptr.
const json::Value* value_at(const json::Value& document, std::string_view pointer);

// The answer of a reply in the provider's shape, think blocks removed and
// trimmed (possibly empty); nothing when the reply is not JSON or lacks the
// answer. A Gemini error body gives "Gemini API Error: {message}".
std::optional<std::string> extract_reply_text(AiProvider provider, std::string_view reply);

// The first content part that is an object, not a thought, with a string "text".
std::optional<std::string> pick_content_parts(const json::Value::Array& parts);
// `first` when present, else the text of the last part that has one.
std::optional<std::string> last_text_part(std::optional<std::string> first, const json::Value::Array& parts);

// Two or more of the phrases of a reasoning trace ("thinking process:", ...).
bool is_reasoning_text(std::string_view text);
// The text unless it is a reasoning trace.
std::optional<std::string> filter_reasoning_text(std::optional<std::string> text);
// The text without any completion marker, trimmed.
std::string strip_final_marker(std::string_view text);
// "finish_reason={}, prompt_tokens={}, completion_tokens={}", "unknown" for what is missing.
std::string read_usage(std::string_view reply);

// True when a local answer needs the retry: cut off, missing, a command reply
// that is cut off or reasoning, an answer that ends mid-sentence, or a
// reasoning trace.
bool check_local_completion(std::string_view reply, const std::optional<std::string>& text);

// The retry body: thinking off, at most 512 tokens, and the first system
// message asked for one complete final answer.
std::expected<std::string, std::string> build_local_retry_payload(std::string_view body);

// The first entry of a "messages" list whose "role" is "system".
json::Value* find_system_message(json::Value::Array& messages);

}  // namespace narvo
