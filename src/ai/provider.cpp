/*
 * Maps a provider to its shown name and to its starting endpoint and model, and counts the
 * characters of a UTF-8 text.
 */
#include "ai/provider.hpp"

#include <fmt/format.h>


namespace narvo {

std::string_view display_name(AiProvider provider) {
    switch (provider) {
        case AiProvider::Local: return "Local";
        case AiProvider::ChatGpt: return "ChatGPT";
        case AiProvider::Claude: return "Claude";
        case AiProvider::Gemini: return "Gemini";
        case AiProvider::Grok: return "Grok";
        case AiProvider::Custom: return "Custom";
    }
    // Reached only by a value that matches no case above; it is shown as a custom provider.
    return "Custom";
}

std::string local_ai_endpoint(std::uint16_t port) {
    return fmt::format("http://{}:{}/v1/chat/completions", kLocalAiHost, port);
}

ProviderPreset provider_preset(AiProvider provider) {
    switch (provider) {
        case AiProvider::Local: return {local_ai_endpoint(), std::string(kLocalAiDefaultModel)};
        case AiProvider::ChatGpt: return {"https://api.openai.com/v1/chat/completions", "gpt-5.4"};
        case AiProvider::Claude: return {"https://api.anthropic.com/v1/messages", "claude-4.6-sonnet"};
        case AiProvider::Gemini: return {"https://generativelanguage.googleapis.com", "gemini-3.5-flash"};
        case AiProvider::Grok: return {"https://api.x.ai/v1/chat/completions", "grok-4.3"};
        case AiProvider::Custom: return {"http://localhost:11434/v1/chat/completions", "llama3.1"};
    }
    // A value that matches no case gets an empty endpoint and model.
    return {"", ""};
}

std::uint64_t count_characters(std::string_view text) {
    std::uint64_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are left out, so "é" (C3 A9) adds 1: C3
    // counts, A9 does not.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace narvo
