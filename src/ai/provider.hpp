#pragma once

// What each AI provider is called and where its requests go by default.

#include <cstdint>
#include <string>
#include <string_view>

#include "project/settings.hpp"

namespace narvo {

// The local model server listens here; its endpoint is built from the port.
inline constexpr std::string_view kLocalAiHost = "127.0.0.1";
inline constexpr std::uint16_t kLocalAiPort = 39219;
inline constexpr std::string_view kLocalAiDefaultModel = "qwen3.5-2b-q4";
inline constexpr std::string_view kLocalAiGemmaModel = "gemma4-e2b-q4";

// "Local", "ChatGPT", "Claude", "Gemini", "Grok" or "Custom": shown to the user
// and the key of a stored API key, so these texts never change.
std::string_view display_name(AiProvider provider);

// "http://127.0.0.1:{port}/v1/chat/completions".
std::string local_ai_endpoint(std::uint16_t port = kLocalAiPort);

// The endpoint and model a provider starts with when the user picks it.
struct ProviderPreset {
    std::string endpoint;
    std::string model;
};
ProviderPreset provider_preset(AiProvider provider);

// The number of Unicode scalar values of a UTF-8 text (what the budgets count).
std::uint64_t count_characters(std::string_view text);

}  // namespace narvo
