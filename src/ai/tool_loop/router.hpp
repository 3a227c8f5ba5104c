#pragma once

// The routing call that opens every AI turn: answer at once, or analyse the
// loaded data. Builds the body for the provider and reads the reply.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "project/settings.hpp"

namespace narvo {

// One entry of the conversation as the router reads it.
struct ConversationEntry {
    std::string_view text;
    bool is_user = false;
    bool pending = false;
};

// The fixed system text of the router.
std::string_view router_prompt();

// The request body (compact JSON, keys in byte order) for the provider.
std::string route_request(AiProvider provider, std::string_view model, std::string_view request,
                          std::span<const ConversationEntry> conversation);

// The "analysis_request" member trimmed, or nothing when missing or blank.
std::optional<std::string> router_analysis_request(const json::Value& reply);

// The direct answer text, trimmed.
std::string router_answer_text(std::string_view answer);

}  // namespace narvo
