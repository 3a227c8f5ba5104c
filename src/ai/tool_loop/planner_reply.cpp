/*
 * Turns the text of a planner reply into an error, a finish signal or a list of command lines. The
 * outermost brace span is tried as a JSON object first; if it holds no usable decision, the whole
 * reply is scanned for plain command lines. A decision that names a command is rebuilt option by
 * option into one text line, which is then parsed again against the command's own option list.
 * Rejected decisions come back as error values with a text, and an empty reply counts as finished.
 */
#include "ai/tool_loop/planner_reply.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/number_read.hpp"
#include "command/number_text.hpp"
#include "command/syntax.hpp"
#include "command/table.hpp"

namespace narvo {
namespace {

constexpr std::array<std::string_view, 6> kToolWords = {"tool", "call", "tools", "action", "execute", "tool_use"};
constexpr std::array<std::string_view, 3> kFinalWords = {"final", "finish", "complete"};
// Options are written in this order, whatever order the reply's JSON object had them in. A member
// that is neither listed here nor handled by name in check_planner_command is dropped without an
// error.
constexpr std::array<std::string_view, 12> kFilterOptions = {"bus", "id",  "msg", "start", "end",    "from",
                                                             "to",  "dir", "limit", "logged", "redact", "order"};

planner::Error error(std::string_view text) { return {std::string(text)}; }

bool one_of(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::string> json_string(const json::Value& object, std::string_view key) {
    const json::Value* member = object.find(key);
    if (!member || !member->is_string()) return std::nullopt;
    return member->as_string();
}

// The operator of a relation and boundary, or nothing.
std::optional<std::string_view> threshold_operator(const json::Value& object) {
    // An absent relation compares unequal to each word, so it ends in nothing. The boundary flag
    // is required for above and below and forbidden for the two equality relations: "above" with
    // true gives ">=", while "equal" with any boolean gives nothing.
    const auto relation = json_string(object, "relation");
    const json::Value* boundary = object.find("include_boundary");
    const bool has_boolean = boundary && boundary->is_bool();
    if (relation == "above" && has_boolean) return boundary->as_bool() ? ">=" : ">";
    if (relation == "below" && has_boolean) return boundary->as_bool() ? "<=" : "<";
    if (relation == "equal" && !has_boolean) return "==";
    if (relation == "not_equal" && !has_boolean) return "!=";
    return std::nullopt;
}

bool has_white_space(std::string_view text) {
    // The split count catches inner blanks and the length test catches outer ones: "a b" splits in
    // two, and " a" is one piece but gets shorter when trimmed. Empty text has no pieces and also
    // counts as true.
    return split_unicode_whitespace(text).size() != 1 || trim_unicode(text).size() != text.size();
}

std::optional<std::string> filter_value_text(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::Bool: return value.as_bool() ? "true" : "false";
        case json::Kind::U64: return fmt::format("{}", value.as_u64());
        case json::Kind::I64: return fmt::format("{}", value.as_i64());
        case json::Kind::F64:
        case json::Kind::F32: return json::format_f64(value.as_double());
        case json::Kind::String:
            // The command line separates its options with blanks, so a value that contains one
            // would break into extra tokens. Such strings are refused instead of quoted.
            if (is_blank(value.as_string()) || has_white_space(value.as_string())) return std::nullopt;
            return value.as_string();
        default: return std::nullopt;
    }
}

// Lines that do not parse as commands are skipped, so prose around them does no harm. A reply
// without a single command line means the planner is finished.
PlannerReply fallback_lines(std::string_view reply) {
    planner::Commands commands;
    for (std::string_view line : split_text_lines(reply)) {
        if (auto parsed = parse_command_line(line)) commands.lines.push_back(std::move(parsed->raw));
    }
    if (commands.lines.empty()) return planner::Finished{};
    return commands;
}

PlannerReply checked(const json::Value& object) {
    auto line = check_planner_command(object);
    if (auto* failure = std::get_if<planner::Error>(&line)) return *failure;
    return planner::Commands{{std::move(std::get<std::string>(line))}};
}

}  // namespace

PlannerReply parse_planner_action(std::string_view reply) {
    const std::string_view trimmed = trim_unicode(reply);
    if (trimmed.empty()) return planner::Finished{};
    std::string_view json_text = trimmed;
    const std::size_t first = trimmed.find('{');
    const std::size_t last = trimmed.rfind('}');
    // The order test matters for text such as "} {", where the last closing brace comes before the
    // first opening one and the length would wrap around.
    if (first != std::string_view::npos && last != std::string_view::npos && last >= first) {
        json_text = trimmed.substr(first, last - first + 1);
    }
    const auto parsed = json::parse_value_tree(json_text);
    // The fallback gets the whole trimmed reply, not the cut between the braces, because command
    // lines may stand outside it.
    if (!parsed || !parsed->is_object() || parsed->as_object().empty()) return fallback_lines(trimmed);
    const auto action = json_string(*parsed, "action").transform([](const std::string& word) { return ascii_lower(word); });
    const auto name = json_string(*parsed, "name");
    const bool named = name && !name->empty();
    if (action && one_of(*action, kToolWords)) return checked(*parsed);
    // A finishing word together with a command name still runs the command; only a nameless one
    // ends the rounds.
    if (action && one_of(*action, kFinalWords)) return named ? checked(*parsed) : PlannerReply{planner::Finished{}};
    if (named) return checked(*parsed);
    return fallback_lines(trimmed);
}

std::variant<std::string, planner::Error> check_planner_command(const json::Value& command) {
    if (!command.is_object()) return error("Narvo analysis planner returned a non-object command.");
    const auto name = json_string(command, "name");
    if (!name) return error("Narvo analysis planner omitted a command name.");
    const auto spec = find_command_spec(*name);
    // A known name is not enough: the planner may only reach commands that are marked read-only.
    if (!spec || !is_read_only_command(*name)) return error("Narvo analysis planner returned an unavailable command.");
    const auto allows = [&](std::string_view option) {
        return std::find(spec->options.begin(), spec->options.end(), option) != spec->options.end();
    };
    std::string q = json_string(command, "q").value_or("");

    std::optional<std::pair<std::string_view, std::string>> predicate;
    if (*name == "signal.threshold") {
        const auto condition = json_string(command, "state_condition");
        if (condition && !condition->empty()) {
            // The condition has the form signal|value|label. For "Gear|3|Drive" the bars are at 4
            // and 6, which gives the signal "Gear", the value 3 and the label "Drive". The label
            // must be present but does not go into the command.
            const std::size_t bar = condition->find('|');
            const std::size_t second = bar == std::string::npos ? std::string::npos : condition->find('|', bar + 1);
            if (second == std::string::npos) return error("Narvo analysis planner returned an invalid state condition.");
            const std::string signal = condition->substr(0, bar);
            const auto value = read_f64(std::string_view(*condition).substr(bar + 1, second - bar - 1));
            const std::string label = condition->substr(second + 1);
            if (!value || !std::isfinite(*value) || signal.empty() || label.empty()) {
                return error("Narvo analysis planner returned an invalid state condition.");
            }
            // The condition supplies the predicate only if q is empty or names the same signal.
            // For another signal it is ignored, and the relation and value members below must
            // provide the predicate.
            if (q.empty() || q == signal) {
                q = signal;
                predicate.emplace("==", format_compact_number(*value));
            }
        }
        if (!predicate) {
            const json::Value* value = command.find("value");
            if (q.empty() || !value || !value->is_number()) {
                return error("Narvo analysis planner returned an incomplete signal.threshold command.");
            }
            const auto op = threshold_operator(command);
            if (!op) return error("Narvo analysis planner returned an incomplete threshold predicate.");
            predicate.emplace(*op, format_compact_number(value->as_double()));
        }
    }

    std::vector<std::string> parts{"@" + *name};
    if (!q.empty() && allows("q")) parts.push_back("q=" + q);
    if (predicate) {
        parts.push_back("op=" + std::string(predicate->first));
        parts.push_back("value=" + predicate->second);
    }
    for (std::string_view option : kFilterOptions) {
        const json::Value* value = command.find(option);
        // Null, empty text and options the command does not take are left out silently. Only a
        // value that is present, allowed and unwritable turns the reply into an error.
        if (!value || value->is_null() || (value->is_string() && value->as_string().empty()) || !allows(option)) continue;
        const auto text = filter_value_text(*value);
        if (!text) return error(fmt::format("Narvo analysis planner returned an invalid `{}` value.", option));
        parts.push_back(fmt::format("{}={}", option, *text));
    }
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : " ") + part;
    // The finished line is read back by the command parser, so nothing is returned that the parser
    // rejects or that carries an option outside the command's spec.
    const auto parsed = parse_command_line(line);
    if (!parsed || !parsed->errors.empty() || parsed->first_unknown_option(spec->options)) {
        return error("Narvo analysis planner returned an invalid Narvo command.");
    }
    return line;
}

}  // namespace narvo
