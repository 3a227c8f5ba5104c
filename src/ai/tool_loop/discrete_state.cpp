/*
 * Builds the JSON body of a request that asks a model to choose one discrete state for the signal
 * a command has already picked. The command text supplies the signal through its q argument, and
 * the evidence supplies the candidate rows. Those rows go into the prompt text and into a schema
 * enumeration, and the body is then written in the shape the provider takes. A command that does
 * not parse, has no q, or has no rows for its signal yields an error text instead of a body.
 */
#include "ai/tool_loop/discrete_state.hpp"

#include "ai/tool_loop/planner_candidates.hpp"
#include "ai/tool_loop/provider_body.hpp"
#include "command/syntax.hpp"

namespace narvo {
namespace {

// The "Signal|numeric value|DBC label" form described here is the row form that
// collect_state_candidates produces, so the two must change together.
constexpr std::string_view kSystem =
    "Validate one DBC discrete-state selection independently. Return one schema-matching JSON object, never prose. Each "
    "candidate is Signal|numeric value|DBC label. Silently translate the request's named state into the DBC labels' "
    "language, then select the single closest exact semantic equivalent. Do not broaden the request to any non-normal "
    "state or choose a neighboring severity. An explicit numeric state must remain exact.";

}  // namespace

std::expected<std::string, std::string> build_discrete_state_validation_request(AiProvider provider,
                                                                                std::string_view model,
                                                                                std::string_view request,
                                                                                std::string_view command,
                                                                                std::string_view evidence) {
    const auto parsed = parse_command_line(command);
    if (!parsed) return std::unexpected(std::string("Narvo could not validate the discrete-state command."));
    const auto q = parsed->text("q");
    if (!q) return std::unexpected(std::string("Narvo could not identify the discrete signal to validate."));
    std::vector<std::string> rows;
    for (std::string& row : collect_state_candidates(evidence)) {
        // The added "|" makes the whole signal name match: with q "Gear", the row "Gear|1|Drive"
        // is kept and "GearMode|1|Sport" is not. The empty text that leads the candidate list
        // fails this test too, so the model gets no empty choice.
        if (row.starts_with(*q + "|")) rows.push_back(std::move(row));
    }
    if (rows.empty()) return std::unexpected(std::string("Narvo found no DBC states for the selected signal."));

    std::string candidates;
    json::Value::Array enumeration;
    for (const std::string& row : rows) {
        // The newline goes in front of every row but the first, so the list has no blank line at
        // either end.
        candidates += (candidates.empty() ? "" : "\n") + row;
        enumeration.emplace_back(row);
    }
    const std::string user = "Request:\n" + std::string(request) + "\n\nSelected DBC signal:\n" + *q +
                             "\n\nAllowed state_condition candidates:\n" + candidates +
                             "\n\nSelect the correct state_condition independently. Return exactly one complete JSON "
                             "object with action=tool, name=signal.threshold, q=" +
                             *q + ", the selected state_condition, empty relation, and null include_boundary/value.";
    // Only state_condition is left open, and only to the rows gathered above; the other fields are
    // pinned to one constant or to null. With additionalProperties false, a reply that fits the
    // schema cannot switch to another command or signal.
    const json::Value schema = json_object({
        {"type", "object"},
        {"properties", json_object({{"action", json_object({{"const", "tool"}})},
                                    {"name", json_object({{"const", "signal.threshold"}})},
                                    {"q", json_object({{"const", *q}})},
                                    {"state_condition", json_object({{"type", "string"}, {"enum", enumeration}})},
                                    {"relation", json_object({{"const", ""}})},
                                    {"include_boundary", json_object({{"type", "null"}})},
                                    {"value", json_object({{"type", "null"}})}})},
        {"required", json::Value::Array{"action", "name", "q", "state_condition", "relation", "include_boundary", "value"}},
        {"additionalProperties", false},
    });
    const json::Value format = json_object(
        {{"type", "json_schema"},
         {"json_schema", json_object({{"name", "narvo_discrete_state_validation"}, {"strict", true}, {"schema", schema}})}});
    // The schema is not part of this body, so the field names and fixed values reach the model
    // through the user text alone.
    if (provider == AiProvider::Claude) {
        return write_body(json_object({{"model", model}, {"system", claude_system(kSystem)},
                                       {"messages", json::Value::Array{claude_message("user", user)}},
                                       {"max_tokens", std::uint64_t{512}}, {"temperature", 0.0}}));
    }
    // Asks for JSON by MIME type; here too the user text alone describes the fields.
    if (provider == AiProvider::Gemini) {
        return write_body(json_object({{"contents", json::Value::Array{gemini_content("user", user)}},
                                       {"system_instruction", gemini_system(kSystem)},
                                       {"generationConfig", json_object({{"temperature", 0.0},
                                                                         {"maxOutputTokens", std::uint64_t{512}},
                                                                         {"responseMimeType", "application/json"}})}}));
    }
    json::Value body = json_object({{"model", model},
                                    {"messages", json::Value::Array{chat_message("system", kSystem), chat_message("user", user)}},
                                    {"temperature", 0.0},
                                    {"max_tokens", std::uint64_t{512}},
                                    {"response_format", format}});
    // These three fields are set after the common chat body is built, so that other chat providers
    // do not receive them.
    if (provider == AiProvider::Local) {
        body.set("think", false);
        body.set("cache_prompt", true);
        body.set("chat_template_kwargs", json_object({{"enable_thinking", false}}));
    }
    return write_body(body);
}

}  // namespace narvo
