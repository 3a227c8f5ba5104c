/*
 * Builds the short first request that asks the model whether a message can be answered at once or
 * needs the loaded data, and reads fields of the reply. route_request takes the recent turns from
 * router_history, puts the latest request after them as the last user message, and lays the same
 * prompt and turns out in the shape the provider expects. The reply comes back through
 * router_analysis_request and router_answer_text, which only check and trim it. No state is kept
 * between calls. The prompt and the schema name the same five members, so they have to change
 * together.
 */
#include "ai/tool_loop/router.hpp"

#include <vector>

#include "ai/tool_loop/provider_body.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

// Only the Local provider is also sent router_schema. For the others this text alone tells the
// model the member names and the two action words, so a renamed member has to be renamed here too.
constexpr std::string_view kRouterPrompt =
    "Route the latest Narvo request. Return JSON only. When uncertain, analyze.\n"
    "\n"
    "- Use `analyze` when an accurate answer needs the CURRENT loaded project, CAN log, DBC, signals, measured values, "
    "conditions, intervals, timestamps, hardware, or app state; set answer to an empty string.\n"
    "- Requests to find, calculate, list, compare, graph, or inspect anything in CAN data always use `analyze`, regardless "
    "of the user's language.\n"
    "- The router intentionally does not receive current data. Never refuse or claim that data was not provided; route "
    "such requests to `analyze`, where Narvo retrieves it.\n"
    "- Use `answer` only for greetings, pleasantries, or conceptual knowledge that has no dependency on current "
    "application data, and write the direct complete answer in the latest user's language.\n"
    "- Set independent_of_current_data=true only when the answer would remain correct if the loaded project, log, DBC, "
    "signals, and app state were all replaced. Otherwise it must be false and action must be analyze.\n"
    "- Set uses_previous_turn=true only when the latest request cannot be understood by itself because it contains a "
    "conversational reference or omission. A new self-contained request must set it to false.\n"
    "- For analyze with uses_previous_turn=true, rewrite the latest request as one self-contained analysis_request. "
    "Resolve only the missing reference from recent history; preserve the latest request's intent, conditions, numbers, "
    "units, and language. Do not copy stale conditions from an earlier completed request.\n"
    "- For analyze with uses_previous_turn=false, copy the latest request unchanged into analysis_request. Narvo will use "
    "the original latest request as the authority.\n"
    "- For answer, analysis_request must be empty.\n"
    "- Greetings and pleasantries get one short natural sentence.\n"
    "- Never guess current data or mention your role, capabilities, Narvo, or project context unless asked.\n"
    "- Semantic examples in every language: `Find intervals where a brake is pressed` -> analyze; `When did this signal "
    "change?` -> analyze; `What is CAN FD?` -> answer; `Hello` -> answer.\n"
    "- Output exactly "
    "{\"action\":\"analyze|answer\",\"answer\":\"...\",\"analysis_request\":\"...\",\"uses_previous_turn\":true|false,"
    "\"independent_of_current_data\":true|false}.";

// A new member belongs in both lists: additionalProperties is false, so one missing from
// properties is refused, and one missing from required may be left out of the reply.
json::Value router_schema() {
    const json::Value string_type = json_object({{"type", "string"}});
    const json::Value boolean_type = json_object({{"type", "boolean"}});
    return json_object({
        {"type", "object"},
        {"properties", json_object({{"action", json_object({{"type", "string"},
                                                             {"enum", json::Value::Array{"analyze", "answer"}}})},
                                    {"answer", string_type},
                                    {"analysis_request", string_type},
                                    {"uses_previous_turn", boolean_type},
                                    {"independent_of_current_data", boolean_type}})},
        {"required", json::Value::Array{"action", "answer", "analysis_request", "uses_previous_turn",
                                        "independent_of_current_data"}},
        {"additionalProperties", false},
    });
}

// Returns at most four earlier entries, oldest first. Their text is a string_view, so the copies
// still point into the caller's strings, which must live until the body is written.
std::vector<ConversationEntry> router_history(std::string_view request, std::span<const ConversationEntry> conversation) {
    std::vector<ConversationEntry> kept;
    for (const ConversationEntry& entry : conversation) {
        // Unfinished or empty entries and the tool loop's own messages are left out before the
        // count, so they do not use up any of the four places.
        if (entry.pending || entry.text.empty() || entry.text.find("[tool_loop]") != std::string_view::npos ||
            entry.text.find("Narvo stopped because the AI repeated") != std::string_view::npos) {
            continue;
        }
        kept.push_back(entry);
    }
    // The conversation may already end with the request being routed. route_request appends that
    // request itself, so keeping it here would send it twice. Dropping it before the cut matters:
    // five entries ending in the request still give four earlier ones.
    if (!kept.empty() && kept.back().is_user && kept.back().text == request) kept.pop_back();
    if (kept.size() > 4) kept.erase(kept.begin(), kept.end() - 4);
    return kept;
}

}  // namespace

std::string_view router_prompt() { return kRouterPrompt; }

// The three layouts repeat the same temperature and the same limit of 128 output tokens, so a
// change to either has to be made in each of them.
std::string route_request(AiProvider provider, std::string_view model, std::string_view request,
                          std::span<const ConversationEntry> conversation) {
    const std::vector<ConversationEntry> history = router_history(request, conversation);
    // Claude takes the system text as a field of its own, so messages holds only user and
    // assistant turns.
    if (provider == AiProvider::Claude) {
        json::Value::Array messages;
        for (const ConversationEntry& entry : history) messages.push_back(claude_message(entry.is_user ? "user" : "assistant", entry.text));
        messages.push_back(claude_message("user", request));
        return write_body(json_object({{"model", model}, {"system", claude_system(kRouterPrompt)}, {"messages", messages},
                                       {"max_tokens", std::uint64_t{128}}, {"temperature", 0.1}}));
    }
    // Gemini calls the assistant's role "model", and its limits sit inside generationConfig
    // instead of at the top level.
    if (provider == AiProvider::Gemini) {
        json::Value::Array contents;
        for (const ConversationEntry& entry : history) contents.push_back(gemini_content(entry.is_user ? "user" : "model", entry.text));
        contents.push_back(gemini_content("user", request));
        return write_body(json_object({{"contents", contents},
                                       {"system_instruction", gemini_system(kRouterPrompt)},
                                       {"generationConfig", json_object({{"temperature", 0.1},
                                                                         {"maxOutputTokens", std::uint64_t{128}},
                                                                         {"responseMimeType", "application/json"}})}}));
    }
    json::Value::Array messages{chat_message("system", kRouterPrompt)};
    for (const ConversationEntry& entry : history) messages.push_back(chat_message(entry.is_user ? "user" : "assistant", entry.text));
    const bool local = provider == AiProvider::Local;
    // The switch goes in front of the request as a line of its own, and only for a local model;
    // other providers get the request text unchanged.
    messages.push_back(chat_message("user", local ? "/no_think\n" + std::string(request) : std::string(request)));
    json::Value body = json_object({{"model", model}, {"messages", messages}, {"temperature", 0.1}, {"max_tokens", std::uint64_t{128}}});
    // These members go only to a local server. Thinking is turned off because its text would have
    // to fit into the same 128 tokens as the JSON, and the schema holds the reply to the expected
    // members.
    if (local) {
        body.set("think", false);
        body.set("cache_prompt", true);
        body.set("chat_template_kwargs", json_object({{"enable_thinking", false}}));
        body.set("response_format",
                 json_object({{"type", "json_schema"},
                              {"json_schema", json_object({{"name", "narvo_router"}, {"strict", true}, {"schema", router_schema()}})}}));
    }
    return write_body(body);
}

std::optional<std::string> router_analysis_request(const json::Value& reply) {
    // The type is tested before the lookup, and a member that is null or a number counts as
    // missing instead of raising an error.
    if (!reply.is_object()) return std::nullopt;
    const json::Value* member = reply.find("analysis_request");
    if (!member || !member->is_string()) return std::nullopt;
    const std::string_view trimmed = trim_unicode(member->as_string());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string router_answer_text(std::string_view answer) { return std::string(trim_unicode(answer)); }

}  // namespace narvo
