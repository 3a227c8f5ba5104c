#pragma once

// Pieces of the AI request bodies in the providers' shapes, and the one way
// they are written: compact JSON with every object's keys in byte order.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "project/settings.hpp"

namespace narvo {

json::Value json_object(std::initializer_list<std::pair<std::string_view, json::Value>> members);
// {"role", "content"} of the chat-completions shape.
json::Value chat_message(std::string_view role, std::string_view text);
// {"role", "content": [{"type": "text", "text"}]} of the messages shape.
json::Value claude_message(std::string_view role, std::string_view text);
// {"role", "parts": [{"text"}]} of the generateContent shape.
json::Value gemini_content(std::string_view role, std::string_view text);
// [{"type": "text", "text"}]: the messages shape's system member.
json::Value claude_system(std::string_view text);
// {"parts": [{"text"}]}: the generateContent shape's system instruction.
json::Value gemini_system(std::string_view text);
// Compact JSON, keys in ascending byte order at every depth.
std::string write_body(const json::Value& body);
// The text at a JSON pointer of a body, or the empty text.
std::string text_at(const json::Value& body, std::string_view pointer);
// Whether the provider takes the chat-completions shape (Local, ChatGPT, Grok, Custom).
bool uses_chat_completions(AiProvider provider);

}  // namespace narvo
