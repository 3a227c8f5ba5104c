/*
 * Builds the request that asks a model for the next analysis step, either one read-only command or
 * the decision to finish. The round number sets the stage, and the stage decides the instruction,
 * the permitted actions and the command names on offer. The evidence narrows this further:
 * commands that already succeeded are removed, and names of signals, states, buses and messages
 * become enumerations in the reply schema. build_planner_prompt writes the local form, and
 * shape_planner_request turns it into the form of another provider where needed.
 */
#include "ai/tool_loop/planner_prompt.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/terminal_out.hpp"
#include "ai/tool_loop/planner_candidates.hpp"
#include "ai/tool_loop/provider_body.hpp"
#include "base/text_trim.hpp"
#include "command/syntax.hpp"

namespace narvo {
namespace {

// The order here is the order of the names in the schema. The array size has to follow the list:
// too small does not compile, and too large adds empty names at the end.
constexpr std::array<std::string_view, 16> kPlannerCommands = {
    "app_health",   "log_summary",  "log.ids",      "log.frames",    "health",        "dbc_summary",
    "dbc.coverage", "dbc.messages", "dbc.signals",  "signal.tree",   "signal.stats",  "signal.latest",
    "signal.transitions", "signal.threshold", "signal.selected", "project"};

// Each entry must be spelled as in kPlannerCommands, because name_enumeration keeps only names
// found in both lists. A name present only here would never be offered.
constexpr std::array<std::string_view, 5> kTerminalOperations = {"log.frames", "signal.stats", "signal.latest",
                                                                 "signal.threshold", "signal.transitions"};

constexpr std::string_view kReviewSentence =
    "Review the verified tool evidence, then choose one new read-only operation or finalize.";
// Goes at the end of both the system and the user text in the final stage, and is empty in the
// others.
constexpr std::string_view kFinalSuffix = "\n\nFINAL ROUND: Do not request any more commands. Return action `final`.";

// The field names, relation words and command names used here must agree with plan_schema and
// kPlannerCommands. A rule that names a value the schema does not list would ask for a reply the
// schema forbids.
constexpr std::string_view kRules =
    "Choose one read-only operation:\n"
    "app_health=app state; log_summary=log metadata; log.ids=ID counts; log.frames=chronological frames; "
    "health=diagnostics; dbc_summary/dbc.coverage/dbc.messages/dbc.signals=DBC lookup; signal.tree=signal catalog; "
    "signal.stats=min/max; signal.latest=final decoded sample; signal.transitions=value changes; "
    "signal.threshold=exact threshold intervals and duration; signal.selected=selected signals; project=project "
    "metadata.\n"
    "\n"
    "Rules:\n"
    "- In the initial compile round, choose exactly one focused tool. In review rounds, choose final only when Evidence "
    "directly answers the request.\n"
    "- Never repeat existing evidence or invent names/arguments.\n"
    "- In review rounds, successfully completed commands already present in Evidence are unavailable and must not be "
    "selected again.\n"
    "- A tool_error, not_found, ambiguous, or zero-match result does not answer the request. Correct the scope or choose "
    "a better operation; never finalize from that failure and never repeat the exact same arguments.\n"
    "- Interval/duration above or below a value always uses signal.threshold, never signal.stats.\n"
    "- A request for the final, latest, or end-of-log value of a decoded signal uses signal.latest. It has no threshold "
    "predicate.\n"
    "- Never use signal.threshold unless the request explicitly supplies a numeric comparison target or names a DBC "
    "discrete state. Never invent a threshold value, comparison, or state from Bus/ID/time numbers.\n"
    "- A numeric threshold requires q, value, relation, and include_boundary. Understand their mathematical meaning "
    "semantically in any language.\n"
    "- relation is only the direction: above means values on the greater side, below means values on the lesser side, "
    "equal means ==, and not_equal means !=.\n"
    "- For above/below, independently substitute a signal value exactly equal to value into the user's condition. Set "
    "include_boundary=true if that exact value satisfies the request, otherwise false. Do not infer it merely from the "
    "direction.\n"
    "- equal/not_equal use null include_boundary.\n"
    "- For a discrete signal with DBC value labels, a request for a named state selects the exact signal-bound "
    "state_condition, with empty relation, null include_boundary, and null value.\n"
    "- state_condition always means exact equality and binds signal, numeric value, and label. Never use a state "
    "belonging to a different signal or express a named state as a numeric range.\n"
    "- Existing min/max statistics do not prove threshold intervals or duration. Omitted time range means full log.\n"
    "- Optional filters are allowed only when exact values are present and needed. Preserve an explicitly requested Bus, "
    "CAN ID, message, or time range in the matching filter field.\n"
    "- Set state_condition/relation/include_boundary/value to their empty or null values for every command except "
    "signal.threshold. Never let irrelevant fields change the selected command.\n"
    "- Signal minimum/maximum/range requests use signal.stats. Signal change points and before/after values use "
    "signal.transitions.\n"
    "- Requests for signal names or units inside a DBC message use dbc.signals. Requests for raw CAN frames use "
    "log.frames. Use order=last when the final/last frames are requested; returned rows remain chronological.\n"
    "- If log_summary evidence already supplies duration and the request also asks which buses or CAN messages are "
    "present, use log.ids for the remaining inventory.\n"
    "- Preserve every explicit Bus, CAN ID, time range, and result count. Do not substitute one requested signal with "
    "another catalog signal.\n"
    "- Use schema fields only. final uses empty name/q/state_condition/relation and null include_boundary/value.\n"
    "\n"
    "Examples:\n"
    "- final recorded signal sample -> signal.latest with empty relation/state_condition and null include_boundary/value\n"
    "- signal minimum or maximum -> signal.stats with empty relation/state_condition and null include_boundary/value\n"
    "- signal value changes -> signal.transitions with empty relation/state_condition and null include_boundary/value\n"
    "- signal intervals satisfying an explicit predicate -> signal.threshold with a complete grounded predicate\n"
    "- successful signal.threshold evidence -> final";

// Compile and Terminal demand a command, Review allows a command or an end, and Final allows only
// the end.
enum class RoundKind { Compile, Review, Terminal, Final };

// Round 0 compiles, rounds 1 and 2 review, round 3 is terminal, and 4 or more is final. The last
// case has no upper bound, so a caller that goes on counting still gets a request that can only
// finish.
RoundKind round_kind(std::uint64_t round) {
    if (round == 0) return RoundKind::Compile;
    if (round <= 2) return RoundKind::Review;
    if (round == 3) return RoundKind::Terminal;
    return RoundKind::Final;
}

std::string_view instruction(RoundKind kind) {
    switch (kind) {
        case RoundKind::Compile:
            return "Compile the current-data request into exactly one focused read-only operation. Do not answer or "
                   "finalize in this round.";
        case RoundKind::Terminal:
            return "Choose one terminal analysis operation that directly computes the requested answer. Do not request "
                   "more catalog, health, summary, coverage, or selection discovery.";
        case RoundKind::Review:
        // Final shares the review sentence, although that sentence still offers an operation;
        // kFinalSuffix and the schema are what rule one out.
        case RoundKind::Final: break;
    }
    return kReviewSentence;
}

// The command names the evidence shows as run without failure.
std::set<std::string, std::less<>> completed_commands(std::string_view evidence) {
    std::string copy;
    // Rewrites each "[tool_error]" marker as a result block whose first line is a failed status,
    // so that the loop below needs to split on one marker only.
    for (std::size_t at = 0;;) {
        const std::size_t found = evidence.find("[tool_error]", at);
        // When no marker is left, found is npos and the length is larger than the rest of the
        // text; substr clamps it, so the tail is copied whole.
        copy.append(evidence.substr(at, found - at));
        if (found == std::string_view::npos) break;
        copy += "[tool_result]\nstatus: error";
        // 12 is the length of "[tool_error]", just as 13 below is the length of "[tool_result]".
        at = found + 12;
    }
    std::set<std::string, std::less<>> completed;
    // The views used below point into copy, which must therefore stay alive and unchanged until
    // the loop ends. The set stores strings of its own.
    std::string_view rest = copy;
    while (true) {
        const std::size_t marker = rest.find("[tool_result]");
        const std::string_view block = rest.substr(0, marker);
        // A block without a status line counts as successful, and so does the text before the
        // first marker.
        bool ok = true;
        const std::vector<std::string_view> lines = split_text_lines(block);
        for (std::string_view line : lines) {
            const std::string_view trimmed = trim_unicode(line);
            if (trimmed.starts_with("status: ")) {
                // The first status line decides, and letter case is ignored. In a rewritten error
                // block that is the inserted line, so a later "status: ok" in the same block
                // cannot turn it into a success.
                ok = ascii_lower(trimmed.substr(8)) == "ok";
                break;
            }
        }
        if (ok) {
            for (std::string_view line : lines) {
                const std::string_view trimmed = trim_unicode(line);
                // Both "[log.ids]" and "command: log.ids" record log.ids. Other bracketed lines
                // are recorded as well but have no effect, since name_enumeration only looks up
                // names from its own list.
                if (trimmed.size() >= 2 && trimmed.starts_with('[') && trimmed.ends_with(']')) {
                    completed.emplace(trimmed.substr(1, trimmed.size() - 2));
                } else if (trimmed.starts_with("command: ")) {
                    completed.emplace(trimmed.substr(9));
                }
            }
        }
        if (marker == std::string_view::npos) break;
        rest.remove_prefix(marker + 13);
    }
    return completed;
}

// An empty list gives an enumeration that no value satisfies. For id and msg this means the field
// has to be left out, which the schema permits because neither is required.
json::Value string_enum(const std::vector<std::string>& values) {
    json::Value::Array items;
    for (const std::string& value : values) items.emplace_back(value);
    return json_object({{"type", "string"}, {"enum", items}});
}

// Describes the only object the model may return. Seven fields are required in every plan, so
// those that do not apply carry an empty text or null; the filters are optional and are simply
// omitted. Because names come from the evidence, a reply that fits the schema cannot refer to a
// signal, state, bus, identifier or message the evidence does not show.
json::Value plan_schema(RoundKind kind, const std::vector<std::string>& names, std::string_view evidence) {
    json::Value action;
    if (kind == RoundKind::Review) {
        action = json_object({{"type", "string"}, {"enum", json::Value::Array{"tool", "final"}}});
    } else {
        action = json_object({{"const", kind == RoundKind::Final ? "final" : "tool"}});
    }
    std::vector<std::string> signals = collect_signal_candidates(evidence);
    // The empty choice is for commands that need no signal and for a final reply. The collector
    // returns no empty names, so it appears once.
    signals.insert(signals.begin(), std::string());
    const MessageCandidates messages = collect_message_candidates(evidence);
    json::Value::Array buses;
    for (std::int64_t bus : messages.buses) buses.emplace_back(bus);
    const json::Value string_type = json_object({{"type", "string"}});
    const json::Value boolean_type = json_object({{"type", "boolean"}});
    return json_object({
        {"type", "object"},
        {"properties",
         json_object({
             {"action", action},
             {"name", string_enum(names)},
             {"q", string_enum(signals)},
             {"state_condition", string_enum(collect_state_candidates(evidence))},
             {"relation", string_enum({"", "above", "below", "equal", "not_equal"})},
             {"include_boundary", json_object({{"type", json::Value::Array{"boolean", "null"}}})},
             {"value", json_object({{"type", json::Value::Array{"number", "null"}}})},
             {"bus", json_object({{"type", "integer"}, {"enum", buses}})},
             {"id", string_enum(messages.ids)},
             {"msg", string_enum(messages.messages)},
             {"start", string_type},
             {"end", string_type},
             {"from", string_type},
             {"to", string_type},
             {"dir", string_enum({"rx", "tx"})},
             {"limit", json_object({{"type", "integer"}, {"minimum", std::uint64_t{1}}, {"maximum", std::uint64_t{500}}})},
             {"logged", boolean_type},
             {"redact", boolean_type},
             {"order", string_enum({"first", "last"})},
         })},
        {"required", json::Value::Array{"action", "name", "q", "state_condition", "relation", "include_boundary", "value"}},
        {"additionalProperties", false},
    });
}

// Returns the values allowed for the name field, in step with the action field of plan_schema: an
// empty name belongs to "final", a command name to "tool".
std::vector<std::string> name_enumeration(RoundKind kind, std::string_view evidence) {
    if (kind == RoundKind::Final) return {""};
    const auto completed = completed_commands(evidence);
    std::vector<std::string> names;
    // Review is the one stage with both kinds of entry, since its action may be either "tool" or
    // "final".
    if (kind == RoundKind::Review) names.emplace_back();
    for (std::string_view name : kPlannerCommands) {
        // Matching is by name alone, so a command that succeeded for one signal is not offered
        // again for another. A failed command stays in the list and can be tried with other
        // arguments.
        if (completed.contains(name)) continue;
        if (kind == RoundKind::Terminal &&
            std::find(kTerminalOperations.begin(), kTerminalOperations.end(), name) == kTerminalOperations.end()) {
            continue;
        }
        names.emplace_back(name);
    }
    return names;
}

}  // namespace

// Writes the plan request in the local chat form, which also serves as the source for the other
// providers. With round 3 and evidence that shows signal.stats as done, the schema offers
// log.frames, signal.latest, signal.transitions and signal.threshold, and the action is fixed to
// "tool".
std::string build_planner_prompt(std::string_view model, std::string_view request, std::string_view evidence,
                                 std::uint64_t round, bool thinking) {
    const RoundKind kind = round_kind(round);
    const std::string_view suffix = kind == RoundKind::Final ? kFinalSuffix : std::string_view();
    // The rules are passed as an argument and not joined to the format string, so braces in them
    // would be printed and not read as placeholders. The same holds for the request and evidence
    // below.
    const std::string system = fmt::format(
        "{} Return one schema-matching JSON object, never prose. The object fields are action, name, q, state_condition, "
        "relation, include_boundary, value, and only the optional filters needed by the selected command. Never emit "
        "@commands or explanatory text directly.\n\n{}{}",
        instruction(kind), kRules, suffix);
    const std::string user = fmt::format("Request:\n{}\n\nRound: {}\n\nEvidence:\n{}{}", request, round, evidence, suffix);
    json::Value body = json_object({
        {"model", model},
        {"messages", json::Value::Array{chat_message("system", system), chat_message("user", user)}},
        {"temperature", 0.0},
        {"max_tokens", std::uint64_t{1024}},
        {"think", thinking},
        {"cache_prompt", true},
        {"chat_template_kwargs", json_object({{"enable_thinking", thinking}})},
        {"response_format",
         json_object({{"type", "json_schema"},
                      {"json_schema", json_object({{"name", "narvo_analysis_plan"},
                                                   {"strict", true},
                                                   {"schema", plan_schema(kind, name_enumeration(kind, evidence), evidence)}})}})},
    });
    // The thinking budget is sent only when thinking is on; it stays below the 1024 tokens allowed
    // for the reply.
    if (thinking) body.set("thinking_budget_tokens", std::uint64_t{256});
    return write_body(body);
}

// Returns the local body unchanged for the local provider and otherwise rebuilds it from its
// parsed text. The thinking flag has an effect only in the local body, because none of the other
// forms copies those fields.
std::string shape_planner_request(AiProvider provider, std::string_view model, std::string_view request,
                                  std::string_view evidence, std::uint64_t round, bool thinking) {
    std::string base = build_planner_prompt(model, request, evidence, round, thinking);
    if (provider == AiProvider::Local) return base;
    const auto parsed = json::parse_value_tree(base);
    // The text comes from build_planner_prompt, so a parse failure is a program fault and ends the
    // process.
    if (!parsed) {
        print_error("Narvo planner payload must be valid JSON\n");
        std::abort();
    }
    const std::string system = text_at(*parsed, "/messages/0/content");
    const std::string user = text_at(*parsed, "/messages/1/content");
    // Points into parsed, which must outlive each use of format and of the schema found through
    // it. It is null if the field is absent, hence the checks below.
    const json::Value* format = parsed->find("response_format");
    // No response format is passed on here, so the system text alone tells the model which fields
    // to return.
    if (provider == AiProvider::Claude) {
        return write_body(json_object({{"model", model}, {"system", claude_system(system)},
                                       {"messages", json::Value::Array{claude_message("user", user)}},
                                       {"max_tokens", std::uint64_t{1024}}, {"temperature", 0.0}}));
    }
    if (provider == AiProvider::Gemini) {
        json::Value config = json_object({{"temperature", 0.0}, {"maxOutputTokens", std::uint64_t{1024}},
                                          {"responseMimeType", "application/json"}});
        // This form takes the bare schema, without the name and strict flag that wrap it in the
        // chat form, so two levels are unwrapped with a check at each.
        const json::Value* schema = format && format->find("json_schema") ? format->find("json_schema")->find("schema") : nullptr;
        if (schema) config.set("responseSchema", *schema);
        return write_body(json_object({{"contents", json::Value::Array{gemini_content("user", user)}},
                                       {"system_instruction", gemini_system(system)}, {"generationConfig", config}}));
    }
    json::Value body = json_object({{"model", model},
                                    {"messages", json::Value::Array{chat_message("system", system), chat_message("user", user)}},
                                    {"temperature", 0.0},
                                    {"max_tokens", std::uint64_t{1024}}});
    // The chat form takes the whole response_format object as it was built, wrapper included.
    if (format) body.set("response_format", *format);
    return write_body(body);
}

}  // namespace narvo
