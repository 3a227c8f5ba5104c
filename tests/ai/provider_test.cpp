#include "ai/provider.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Choosing a provider loads these: the local server on the loopback address,
// the hosted services over https with their chat paths, and a local Custom server.
TEST(ProviderPreset, EachProviderHasItsEndpointAndModel) {
    struct Case {
        AiProvider provider;
        std::string_view scheme_and_host;  // empty: any https host
        std::string_view path;
        std::string_view model;
    };
    const Case cases[] = {
        {AiProvider::Local, "http://127.0.0.1:39219", "/v1/chat/completions", "qwen3.5-2b-q4"},
        {AiProvider::ChatGpt, "", "/v1/chat/completions", "gpt-5.4"},
        {AiProvider::Claude, "", "/v1/messages", "claude-4.6-sonnet"},
        {AiProvider::Gemini, "", "", "gemini-3.5-flash"},
        {AiProvider::Grok, "", "/v1/chat/completions", "grok-4.3"},
        {AiProvider::Custom, "http://localhost:11434", "/v1/chat/completions", "llama3.1"},
    };
    for (const Case& c : cases) {
        const ProviderPreset preset = provider_preset(c.provider);
        EXPECT_EQ(preset.model, c.model) << display_name(c.provider);
        if (!c.scheme_and_host.empty()) {
            EXPECT_EQ(preset.endpoint, std::string(c.scheme_and_host) + std::string(c.path)) << display_name(c.provider);
            continue;
        }
        ASSERT_TRUE(preset.endpoint.starts_with("https://")) << preset.endpoint;
        const std::size_t path_at = preset.endpoint.find('/', std::string_view("https://").size());
        EXPECT_EQ(path_at == std::string::npos ? std::string_view() : std::string_view(preset.endpoint).substr(path_at), c.path)
            << display_name(c.provider);
    }
}

}  // namespace
}  // namespace narvo
