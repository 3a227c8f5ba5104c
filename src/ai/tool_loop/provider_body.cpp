/*
 * Builds the JSON pieces of AI request bodies for three message shapes, writes a finished body as
 * text and reads single texts back out of one. The shape builders all go through json_object,
 * which keeps the order of its list; the final key order is set only when the body is written.
 */
#include "ai/tool_loop/provider_body.hpp"

#include "base/text_trim.hpp"

namespace narvo {

json::Value json_object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Value object = json::Value::object();
    for (const auto& [key, value] : members) object.push_member(std::string(key), value);
    return object;
}

json::Value chat_message(std::string_view role, std::string_view text) {
    return json_object({{"role", role}, {"content", text}});
}

json::Value claude_message(std::string_view role, std::string_view text) {
    return json_object({{"role", role}, {"content", json::Value::Array{json_object({{"type", "text"}, {"text", text}})}}});
}

json::Value gemini_content(std::string_view role, std::string_view text) {
    return json_object({{"role", role}, {"parts", json::Value::Array{json_object({{"text", text}})}}});
}

json::Value claude_system(std::string_view text) {
    return json::Value::Array{json_object({{"type", "text"}, {"text", text}})};
}

json::Value gemini_system(std::string_view text) {
    return json_object({{"parts", json::Value::Array{json_object({{"text", text}})}}});
}

// Sorting first makes the text independent of the order in which members were added.
std::string write_body(const json::Value& body) { return json::write_compact(json::sorted_tree(body)); }

// Walks one token per step, so "/messages/0/content" goes through an object, an array and an
// object again. A missing member, an index past the end, a step into a scalar or a target that is
// not a string gives empty text.
std::string text_at(const json::Value& body, std::string_view pointer) {
    const json::Value* at = &body;
    while (!pointer.empty()) {
        // Drops the leading slash, which each remaining part of the pointer starts with.
        pointer.remove_prefix(1);
        const std::size_t slash = pointer.find('/');
        const std::string_view token = pointer.substr(0, slash);
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
        if (at->is_object()) {
            at = at->find(token);
        } else if (at->is_array() && !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos) {
            const std::size_t index = std::stoul(std::string(token));
            at = index < at->as_array().size() ? &at->as_array()[index] : nullptr;
        } else {
            at = nullptr;
        }
        if (!at) return {};
    }
    return at->is_string() ? at->as_string() : std::string();
}

bool uses_chat_completions(AiProvider provider) {
    return provider != AiProvider::Claude && provider != AiProvider::Gemini;
}

}  // namespace narvo
