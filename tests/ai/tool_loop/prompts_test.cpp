/*
 * Pins the request bodies sent to each AI provider for routing, planning, final answers and
 * discrete-state checks. Short bodies are compared as whole strings; larger ones are parsed by
 * read and walked with at and item, which turn a missing member into a test failure plus a null
 * value, so the test goes on to its next check. Member order is part of what is compared, in the
 * raw strings and in the lists from keys alike. Later planner rounds are simulated by passing
 * hand-written evidence and a round number, with no state carried between calls.
 */
#include <gtest/gtest.h>

#include "ai/tool_loop/discrete_state.hpp"
#include "ai/tool_loop/final_answer.hpp"
#include "ai/tool_loop/planner_prompt.hpp"
#include "ai/tool_loop/router.hpp"
#include "json/value.hpp"

namespace narvo {
namespace {

// Invalid JSON is recorded as a non-fatal failure that prints the body, and the caller gets a null
// value to carry on with.
json::Value read(std::string_view body) {
    auto value = json::parse(body);
    EXPECT_TRUE(value.has_value()) << body;
    return value ? *value : json::Value();
}

// The member a path of keys names; a missing one fails the test and reads as null, never through a null pointer.
const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> path) {
    // The function returns a reference, so its null fallback needs static lifetime; a plain local
    // would dangle.
    static const json::Value missing;
    const json::Value* here = &value;
    for (std::string_view key : path) {
        // The type test comes before find, so a path that runs into a string or an array ends as a
        // missing member. An empty path returns the value itself.
        here = here->is_object() ? here->find(key) : nullptr;
        if (!here) {
            // The message prints the value the walk started from, not the level where it stopped,
            // so the whole body can be read in the test log.
            ADD_FAILURE() << "no member `" << key << "` in " << json::write_compact(value);
            return missing;
        }
    }
    return *here;
}

// The element of an array at an index; a missing one fails the test and reads as null.
const json::Value& item(const json::Value& array, std::size_t index) {
    static const json::Value missing;
    // The order of the conditions matters: as_array is reached only for an array, and the
    // subscript only for an index within its size.
    if (array.is_array() && index < array.as_array().size()) return array.as_array()[index];
    ADD_FAILURE() << "no element " << index << " in " << json::write_compact(array);
    return missing;
}

// Names come out in stored order, so comparing with a literal list checks the order of the members
// as well as their presence.
std::vector<std::string> keys(const json::Value& value) {
    std::vector<std::string> names;
    for (const json::Member& member : value.as_object()) names.push_back(member.key);
    return names;
}

// Escapes the text with the same writer that builds the bodies, so the long prompt can be spliced
// into an expected string without escaping it by hand.
std::string quoted(std::string_view text) { return json::write_compact(json::Value(text)); }

TEST(AiPrompts, RouterBodiesPerProvider) {
    // The expected bodies below splice in whatever router_prompt returns and would follow an edit
    // to it, so this length is what notices a prompt that grew or shrank.
    EXPECT_EQ(router_prompt().size(), 2221U);
    // Of these ten entries five reach the body: three, five, six, seven and now?. The empty entry,
    // the one with the third flag set and the one starting with [tool_loop] are skipped, and one
    // and two are too old to be kept. A true second field becomes the user role, a false one the
    // assistant role.
    const std::vector<ConversationEntry> conversation{
        {"one", true},  {"two", false},      {"", false},   {"three", true},       {"four", false, true},
        {"[tool_loop] x", false}, {"five", false}, {"six", true}, {"seven", false}, {"now?", true},
    };
    // The request text equals the last conversation entry and must appear once, not twice. The
    // router prompt travels in a separate system member instead of as a message.
    EXPECT_EQ(route_request(AiProvider::Claude, "m", "now?", conversation),
              "{\"max_tokens\":128,\"messages\":[{\"content\":[{\"text\":\"three\",\"type\":\"text\"}],\"role\":\"user\"},"
              "{\"content\":[{\"text\":\"five\",\"type\":\"text\"}],\"role\":\"assistant\"},"
              "{\"content\":[{\"text\":\"six\",\"type\":\"text\"}],\"role\":\"user\"},"
              "{\"content\":[{\"text\":\"seven\",\"type\":\"text\"}],\"role\":\"assistant\"},"
              "{\"content\":[{\"text\":\"now?\",\"type\":\"text\"}],\"role\":\"user\"}],\"model\":\"m\","
              "\"system\":[{\"text\":" + quoted(router_prompt()) + ",\"type\":\"text\"}],\"temperature\":0.1}");
    // With no conversation the request itself becomes the single user turn.
    EXPECT_EQ(route_request(AiProvider::Gemini, "m", "hi", {}),
              "{\"contents\":[{\"parts\":[{\"text\":\"hi\"}],\"role\":\"user\"}],\"generationConfig\":{\"maxOutputTokens\":128,"
              "\"responseMimeType\":\"application/json\",\"temperature\":0.1},\"system_instruction\":{\"parts\":[{\"text\":" +
                  quoted(router_prompt()) + "}]}}");
    const std::string gpt = route_request(AiProvider::Grok, "g", "hi", {});
    EXPECT_EQ(gpt, "{\"max_tokens\":128,\"messages\":[{\"content\":" + quoted(router_prompt()) +
                       ",\"role\":\"system\"},{\"content\":\"hi\",\"role\":\"user\"}],\"model\":\"g\",\"temperature\":0.1}");
    // The local body has members the hosted ones above lack, such as cache_prompt and think, so it
    // is parsed and checked piece by piece.
    const json::Value local = read(route_request(AiProvider::Local, "l", "hi", {}));
    EXPECT_EQ(keys(local), (std::vector<std::string>{"cache_prompt", "chat_template_kwargs", "max_tokens", "messages", "model",
                                                     "response_format", "temperature", "think"}));
    // Index 1 is the user message, after the system one. The /no_think line is put before the
    // request text for the local provider.
    EXPECT_EQ(at(item(at(local, {"messages"}), 1), {"content"}).as_string(), "/no_think\nhi");
    // Object members are sorted by name but array elements are not: answer stands before
    // analysis_request here, so the order of this list is fixed by the prompt code.
    EXPECT_EQ(json::write_compact(at(local, {"response_format", "json_schema", "schema", "required"})),
              "[\"action\",\"answer\",\"analysis_request\",\"uses_previous_turn\",\"independent_of_current_data\"]");

    // Outer blanks are trimmed while inner ones stay. Text that is blank after trimming, and a
    // reply that is not an object, both give no request instead of an empty string.
    EXPECT_EQ(router_analysis_request(read("{\"analysis_request\":\"  two words \"}")), "two words");
    EXPECT_EQ(router_analysis_request(read("{\"analysis_request\":\"   \"}")), std::nullopt);
    EXPECT_EQ(router_analysis_request(read("[1]")), std::nullopt);
    EXPECT_EQ(router_answer_text(" Hello! "), "Hello!");
}

TEST(AiPrompts, PlannerRoundsAndTheirSchema) {
    const json::Value first = read(build_planner_prompt("m", "req", "", 0, false));
    EXPECT_EQ(keys(first), (std::vector<std::string>{"cache_prompt", "chat_template_kwargs", "max_tokens", "messages", "model",
                                                     "response_format", "temperature", "think"}));
    // Checked on the raw text, because the opening members and their order must match exactly.
    EXPECT_TRUE(build_planner_prompt("m", "req", "", 0, false).starts_with("{\"cache_prompt\":true,\"chat_template_kwargs\":{\"enable_thinking\":false},\"max_tokens\":1024,"));
    // The spelling 0.0 is searched for in the text; a numeric comparison of the parsed value could
    // not tell it from 0.
    EXPECT_NE(build_planner_prompt("m", "req", "", 0, false).find("\"temperature\":0.0"), std::string::npos);
    // These references point into first, so the parsed body has to be a named local that outlives
    // them.
    const json::Value& schema = at(first, {"response_format", "json_schema", "schema"});
    const json::Value& properties = at(schema, {"properties"});
    // In round 0 without evidence the schema allows no action but tool, so the planner cannot
    // finish before it has asked for data.
    EXPECT_EQ(json::write_compact(at(properties, {"action"})), "{\"const\":\"tool\"}");
    EXPECT_EQ(at(properties, {"name", "enum"}).as_array().size(), 16U);
    // Without evidence there are no signals or buses to offer: q can only be empty, and the bus
    // list has no entries at all.
    EXPECT_EQ(json::write_compact(at(properties, {"q", "enum"})), "[\"\"]");
    EXPECT_EQ(json::write_compact(at(properties, {"bus", "enum"})), "[]");
    EXPECT_EQ(json::write_compact(at(properties, {"limit"})), "{\"maximum\":500,\"minimum\":1,\"type\":\"integer\"}");
    EXPECT_EQ(at(item(at(first, {"messages"}), 1), {"content"}).as_string(), "Request:\nreq\n\nRound: 0\n\nEvidence:\n");

    // Five blocks with different outcomes: rows, an error, a not_found status, an OK status, and a
    // tree row that carries named states.
    const std::string evidence =
        "[tool_result]\ncommand: log.ids\nrows:\n- Bus 1 0x1A0: 5\n\n[tool_error]\ncommand: @health\nmessage: x\n\n"
        "[tool_result]\ncommand: signal.latest\nstatus: not_found\n\n[tool_result]\ncommand: dbc.signals\nstatus: OK\n"
        "[tool_result]\ncommand: signal.tree\nrows:\n- Bus 1 0x1A0 EngineData: signals=[GearState {0 = Park; 1 = Drive}]";
    const json::Value review = read(build_planner_prompt("m", "req", evidence, 1, true));
    const json::Value& review_properties = at(review, {"response_format", "json_schema", "schema", "properties"});
    const auto& names = at(review_properties, {"name", "enum"}).as_array();
    // Stops the test on a wrong count, since front below needs a non-empty list. The 14 fits the
    // 16 first-round names plus the empty one, less the three commands that succeeded: log.ids,
    // dbc.signals and signal.tree.
    ASSERT_EQ(names.size(), 14U);
    // The empty name is how a planner that has seen evidence can finish without asking for another
    // command.
    EXPECT_EQ(names.front().as_string(), "");
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const json::Value& n) { return n.as_string() == "log.ids"; }));
    // A command that ended in a tool_error stays on offer, unlike log.ids, which returned rows.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const json::Value& n) { return n.as_string() == "health"; }));
    // Each named state becomes signal, raw value and label joined by bars, with an empty entry
    // first for no condition.
    EXPECT_EQ(json::write_compact(at(review_properties, {"state_condition", "enum"})),
              "[\"\",\"GearState|0|Park\",\"GearState|1|Drive\"]");
    EXPECT_EQ(at(review, {"thinking_budget_tokens"}).as_u64(), 256U);

    // Once signal.stats has run, round 3 narrows the choice to four commands. The empty name is
    // not among them.
    const json::Value terminal = read(build_planner_prompt("m", "req", "[tool_result]\ncommand: signal.stats", 3, false));
    EXPECT_EQ(json::write_compact(at(terminal, {"response_format", "json_schema", "schema", "properties", "name", "enum"})),
              "[\"log.frames\",\"signal.latest\",\"signal.transitions\",\"signal.threshold\"]");
    const json::Value last = read(build_planner_prompt("m", "req", "", 7, false));
    const std::string system = at(item(at(last, {"messages"}), 0), {"content"}).as_string();
    const std::string user = at(item(at(last, {"messages"}), 1), {"content"}).as_string();
    // Round 7 adds this text to both messages. With empty evidence it follows directly after the
    // Evidence heading.
    constexpr std::string_view kSuffix = "\n\nFINAL ROUND: Do not request any more commands. Return action `final`.";
    EXPECT_TRUE(system.ends_with(kSuffix));
    EXPECT_TRUE(user.ends_with("Round: 7\n\nEvidence:\n" + std::string(kSuffix)));
}

TEST(AiPrompts, PlannerRequestShapes) {
    const std::string base = build_planner_prompt("m", "req", "", 2, true);
    // The local provider takes the planner body byte for byte; the other shapes are derived from
    // the same arguments.
    EXPECT_EQ(shape_planner_request(AiProvider::Local, "m", "req", "", 2, true), base);
    const json::Value claude = read(shape_planner_request(AiProvider::Claude, "m", "req", "", 2, true));
    EXPECT_EQ(keys(claude), (std::vector<std::string>{"max_tokens", "messages", "model", "system", "temperature"}));
    EXPECT_TRUE(at(claude, {"system"}).is_array());
    const json::Value gemini = read(shape_planner_request(AiProvider::Gemini, "m", "req", "", 2, true));
    EXPECT_EQ(keys(gemini), (std::vector<std::string>{"contents", "generationConfig", "system_instruction"}));
    const json::Value base_value = read(base);
    // Gemini takes the same schema as the local body, moved unchanged into generationConfig.
    EXPECT_EQ(at(gemini, {"generationConfig", "responseSchema"}),
              at(base_value, {"response_format", "json_schema", "schema"}));
    // These three keep response_format untouched but drop the local-only members cache_prompt,
    // chat_template_kwargs and think.
    for (AiProvider provider : {AiProvider::ChatGpt, AiProvider::Grok, AiProvider::Custom}) {
        const json::Value chat = read(shape_planner_request(provider, "m", "req", "", 2, true));
        EXPECT_EQ(keys(chat), (std::vector<std::string>{"max_tokens", "messages", "model", "response_format", "temperature"}));
        EXPECT_EQ(at(chat, {"response_format"}), at(base_value, {"response_format"}));
    }
}

TEST(AiPrompts, FinalAnswerBodies) {
    // One Korean word in a mixed request is enough to select the system text that ends with the
    // Korean language instruction.
    const json::Value local = read(build_final_answer_prompt(AiProvider::Local, "m", "speed 속도", ""));
    EXPECT_EQ(keys(local), (std::vector<std::string>{"cache_prompt", "chat_template_kwargs", "max_tokens", "messages", "model",
                                                     "stop", "temperature", "think"}));
    const json::Value& messages = at(local, {"messages"});
    EXPECT_TRUE(at(item(messages, 0), {"content"}).as_string().ends_with("영어로 답하지 마세요."));
    // Empty evidence keeps its heading, so the prompt has the same layout with a gap where the
    // text would be.
    EXPECT_EQ(at(item(messages, 1), {"content"}).as_string(),
              "/no_think\nOriginal request:\nspeed 속도\n\nVerified Narvo evidence:\n\n\nWrite only the polished final answer now.");
    // A Japanese request gets the general instruction to detect the language, not a fixed one as
    // Korean does.
    const json::Value japanese = read(build_final_answer_prompt(AiProvider::ChatGpt, "m", "速度は", "e"));
    EXPECT_TRUE(at(item(at(japanese, {"messages"}), 0), {"content"}).as_string().find("Detect the primary natural language") !=
                std::string::npos);
    EXPECT_EQ(json::write_compact(at(japanese, {"stop"})), "[\"<narvo_final/>\"]");
    const json::Value claude = read(build_final_answer_prompt(AiProvider::Claude, "m", "r", "e"));
    // The stop marker sits under stop_sequences for Claude, where the local body uses stop.
    EXPECT_EQ(keys(claude), (std::vector<std::string>{"max_tokens", "messages", "model", "stop_sequences", "system", "temperature"}));
    EXPECT_EQ(build_final_answer_prompt(AiProvider::Gemini, "m", "r", "e").find("\"generationConfig\":{\"maxOutputTokens\":2048,"
                                                                               "\"stopSequences\":[\"<narvo_final/>\"],"
                                                                               "\"temperature\":0.1}"),
              build_final_answer_prompt(AiProvider::Gemini, "m", "r", "e").find("\"generationConfig\""));
}

TEST(AiPrompts, DiscreteStateValidationRequest) {
    // The second signal name begins with the first, so a prefix match on DoorState would wrongly
    // bring in the Shut state of DoorStateRear.
    const std::string evidence =
        "- Bus 2 0x300 Body: signals=[DoorState {0 = Closed; 1 = Open}, DoorStateRear {0 = Shut}]";
    const auto local = build_discrete_state_validation_request(AiProvider::Local, "m", "door open?",
                                                               "@signal.threshold q=DoorState op== value=1", evidence);
    // The result is dereferenced next, so the test must stop here if the build failed.
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->starts_with("{\"cache_prompt\":true,\"chat_template_kwargs\":"));
    const json::Value body = read(*local);
    EXPECT_EQ(json::write_compact(at(body, {"response_format", "json_schema", "schema", "properties", "state_condition"})),
              "{\"enum\":[\"DoorState|0|Closed\",\"DoorState|1|Open\"],\"type\":\"string\"}");
    EXPECT_NE(at(item(at(body, {"messages"}), 1), {"content"}).as_string().find(
                  "candidates:\nDoorState|0|Closed\nDoorState|1|Open\n\nSelect"),
              std::string::npos);
    // The short name @threshold is accepted as well as @signal.threshold.
    const auto gemini = build_discrete_state_validation_request(AiProvider::Gemini, "m", "r", "@threshold q=DoorState", evidence);
    ASSERT_TRUE(gemini);
    EXPECT_EQ(keys(read(*gemini)), (std::vector<std::string>{"contents", "generationConfig", "system_instruction"}));
    // Three ways to fail, each with its own text: no leading @, no q argument, and a q that
    // differs from DoorState only in case, which shows that the signal name is matched exactly.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {"signal.threshold q=DoorState", "Narvo could not validate the discrete-state command."},
        {"@signal.threshold op===", "Narvo could not identify the discrete signal to validate."},
        {"@signal.threshold q=doorstate", "Narvo found no DBC states for the selected signal."},
    };
    for (const auto& [command, error] : errors) {
        const auto result = build_discrete_state_validation_request(AiProvider::Claude, "m", "r", command, evidence);
        // Reading error is meaningful only for a failed result, so a success ends the test first.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
}

}  // namespace
}  // namespace narvo
