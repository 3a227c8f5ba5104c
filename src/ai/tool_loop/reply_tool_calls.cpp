/*
 * Finds the commands in an AI reply, decides which may run, runs them on the host and returns the
 * text for the next round. The lines are cleaned, parsed and stripped of duplicates; one
 * state-changing command blocks the whole reply. The remaining commands are narrowed with the
 * loaded databases and the user's own words, and only then compared with the round memory, so the
 * memory holds the narrowed forms. New commands up to the per-reply limit are remembered and run,
 * and the ones beyond it are reported as not run.
 */
#include "ai/tool_loop/reply_tool_calls.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/number_read.hpp"
#include "command/payload_redaction.hpp"
#include "command/runner.hpp"
#include "command/table.hpp"
#include "command/tool_blocks.hpp"

namespace narvo {
namespace {


// Keys outside this list are still written by ordered_command_text, after the listed ones.
constexpr std::array<std::string_view, 15> kOptionOrder = {"q",   "signal", "op", "value", "bus",   "id",     "msg",   "start",
                                                           "end", "from",   "to", "dir",   "limit", "logged", "redact"};

// A name in this table also takes part in the limit comparison of is_repeated_request. A command
// without an entry counts as repeated only if its canonical text matches exactly.
constexpr std::pair<std::string_view, std::uint64_t> kDefaultLimits[] = {
    {"health", 12},       {"log.ids", 30},       {"log.frames", 50},    {"dbc.coverage", 30},
    {"dbc.messages", 50}, {"dbc.signals", 80},   {"signal.stats", 50},  {"signal.latest", 20},
    {"signal.transitions", 20}, {"signal.threshold", 50}, {"signal.tree", 100},
};

std::optional<std::uint64_t> default_limit(std::string_view canonical_name) {
    for (const auto& [name, limit] : kDefaultLimits) {
        if (name == canonical_name) return limit;
    }
    return std::nullopt;
}

// Uses the name from the spec, so two spellings that find the same spec compare as equal. An
// unknown command keeps the name it was written with.
std::string resolved_name(const ParsedCommand& command) {
    const auto spec = find_command_spec(command.name);
    return spec ? std::string(spec->name) : command.name;
}

// The limit is left out because is_repeated_request compares it by size, not by equality. Sorting
// makes the comparison independent of the order of the arguments.
std::vector<std::pair<std::string, std::string>> options_without_limit(const ParsedCommand& command) {
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& [key, value] : command.args) {
        if (key != "limit") options.emplace_back(key, value);
    }
    std::sort(options.begin(), options.end());
    return options;
}

// Each token needs text on both sides of its first equals sign: "bus=1 dir=rx" passes, while
// "bus=" or a plain word makes the whole line something else.
bool is_options_line(std::string_view line) {
    const std::vector<std::string_view> tokens = split_unicode_whitespace(line);
    if (tokens.empty()) return false;
    return std::all_of(tokens.begin(), tokens.end(), [](std::string_view token) {
        const std::size_t equals = token.find('=');
        return equals != std::string_view::npos && equals > 0 && equals + 1 < token.size();
    });
}

// The command a "command: name" line of an imitated tool block names, with
// the options of the line after it.
std::optional<std::string> imitated_command(const std::vector<std::string>& lines, std::size_t index) {
    // The lines "command: signal.stats" and "bus=1" become "@signal.stats bus=1". The result is
    // returned only if the command parser accepts it.
    const std::string& line = lines[index];
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || ascii_lower(trim_unicode(line.substr(0, colon))) != "command") return std::nullopt;
    std::string command = clean_reply_line(line.substr(colon + 1));
    std::size_t options_index = index + 1;
    // With nothing after the colon, the name is expected on the next line and the options move one
    // line further down.
    if (command.empty()) {
        if (index + 1 >= lines.size()) return std::nullopt;
        command = lines[index + 1];
        options_index = index + 2;
    }
    if (!command.starts_with('@')) command.insert(0, "@");
    if (options_index < lines.size() && is_options_line(lines[options_index])) command += " " + lines[options_index];
    if (!parse_command_line(command)) return std::nullopt;
    return command;
}

std::vector<ParsedCommand> requested_commands(std::string_view reply) {
    // Lines of the "command: name" form are read as requests only if the reply contains a tool
    // block marker; otherwise ordinary prose with that word could start a command.
    const bool imitation = reply.find("[tool_result]") != std::string_view::npos ||
                           reply.find("[tool_error]") != std::string_view::npos;
    std::vector<std::string> lines;
    for (std::string_view line : split_text_lines(reply)) lines.push_back(clean_reply_line(line));
    std::vector<ParsedCommand> commands;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<ParsedCommand> parsed = parse_command_line(lines[i]);
        if (!parsed && imitation) {
            if (auto command = imitated_command(lines, i)) parsed = parse_command_line(*command);
        }
        if (!parsed) continue;
        std::string canonical = canonical_command_text(*parsed);
        // The first occurrence wins, and the order of the reply is kept.
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(std::move(canonical));
        commands.push_back(std::move(*parsed));
    }
    return commands;
}

std::optional<std::string> signal_query(const ParsedCommand& command) {
    if (auto q = command.text("q")) return q;
    return command.text("signal");
}

// The id is masked with kFrameIdMask before it is written in hexadecimal. Callers must rebuild the
// raw text afterwards, since only the arguments change here.
void set_message(ParsedCommand& command, std::uint32_t id, const std::string& name) {
    command.args["id"] = fmt::format("0x{:X}", id & kFrameIdMask);
    command.args["msg"] = name;
}

// The first "bus" of the request that does not follow a letter or digit and
// is followed by digits (blanks, '#', ':' or '=' between).
std::optional<std::optional<std::int32_t>> bus_named_in(std::string_view request) {
    // The outer optional is empty if no bus is named, the inner one if the digits do not read as a
    // 32-bit number. In "busy on bus #2" the first match is passed over because no digits follow
    // it, and the second gives 2. "Omnibus 3" is passed over because a letter comes before the
    // match.
    const std::string lowered = ascii_lower(request);
    for (std::size_t at = lowered.find("bus"); at != std::string::npos; at = lowered.find("bus", at + 1)) {
        if (at > 0 && std::isalnum(static_cast<unsigned char>(lowered[at - 1]))) continue;
        std::size_t pos = at + 3;
        while (pos < lowered.size() && std::string_view("\t\n\f\r #:=").find(lowered[pos]) != std::string_view::npos) ++pos;
        std::size_t end = pos;
        while (end < lowered.size() && lowered[end] >= '0' && lowered[end] <= '9') ++end;
        if (end == pos) continue;
        return read_i32(std::string_view(lowered).substr(pos, end - pos));
    }
    return std::nullopt;
}

// Narrows the three signal commands in two steps: first by a signal name that just one message in
// all databases holds, then by a bus number in the user's request. Signal names are compared
// without regard to ASCII case.
void sharpen(ParsedCommand& command, std::string_view user_request, const DbcDatabaseMap& dbcs) {
    const std::string name = resolved_name(command);
    if (name != "signal.latest" && name != "signal.transitions" && name != "signal.threshold") return;
    const std::optional<std::string> query = signal_query(command);
    if (!command.args.empty() && query) {
        const std::string lowered = ascii_lower(*query);
        std::vector<std::tuple<BusNumber, const Message*>> found;
        for (const auto& [bus, database] : dbcs) {
            if (!database) continue;
            for (const Message& message : database->dbc.messages) {
                for (const Signal& signal : message.signals) {
                    if (ascii_lower(signal.name) == lowered) found.emplace_back(bus, &message);
                }
            }
        }
        // With several holders the choice would be a guess, so the command stays as the AI wrote
        // it.
        if (found.size() == 1) {
            const auto [bus, message] = found.front();
            command.args.erase("ch");
            command.args["bus"] = fmt::format("{}", bus);
            set_message(command, message->message_id.value, message->message_name);
            // The raw text is what gets run and reported, so it has to follow each change of the
            // arguments.
            command.raw = ordered_command_text(command);
        }
    }
    const auto named = bus_named_in(user_request);
    // Both an unnamed bus and an unreadable number leave the command as the first step left it.
    if (!named || !*named) return;
    const std::int32_t bus = **named;
    command.args.erase("ch");
    // The bus from the user's words is written last and so replaces one chosen by the AI or by the
    // first step.
    command.args["bus"] = fmt::format("{}", bus);
    const auto database = bus >= 0 ? dbcs.find(static_cast<BusNumber>(bus)) : dbcs.end();
    if (query && database != dbcs.end() && database->second) {
        const std::string lowered = ascii_lower(*query);
        std::vector<const Message*> holders;
        for (const Message& message : database->second->dbc.messages) {
            if (std::any_of(message.signals.begin(), message.signals.end(),
                            [&](const Signal& signal) { return ascii_lower(signal.name) == lowered; })) {
                holders.push_back(&message);
            }
        }
        // The message is set again only if exactly one message on this bus holds the signal.
        if (holders.size() == 1) set_message(command, holders.front()->message_id.value, holders.front()->message_name);
    }
    command.raw = ordered_command_text(command);
}

// The error that lists commands whose results the round memory already holds.
std::string repeated_request_block(const std::vector<std::string>& commands) {
    std::string text =
        "[tool_error]\ncommand: repeated_request\nerror: These commands were already executed and their results are "
        "present in the round memory.\nrepeated:";
    for (const std::string& command : commands) text += "\n" + command;
    return text +
           "\nhint: Do not request them again. Use the remembered results to answer, or request a different command "
           "that provides genuinely missing data.";
}

// The "[tool_blocked]" block that lists the state-changing commands of a reply.
std::string blocked_request_block(const std::vector<std::string>& commands) {
    std::string text = "[tool_blocked]\nNarvo blocked state-changing command(s) requested by the AI:";
    for (const std::string& command : commands) text += "\n" + command;
    return text +
           "\nFor safety, AI responses may run read-only analysis commands only. A user may enter a control command "
           "directly after reviewing it.";
}

// Puts one command on each line, the form in which run_command_lines receives them.
std::string joined_raws(const std::vector<ParsedCommand>& commands) {
    std::string text;
    for (const ParsedCommand& command : commands) text += (text.empty() ? "" : "\n") + command.raw;
    return text;
}

}  // namespace

// Backticks come off before list marks, with a trim between them, so "`* @health`" becomes
// "@health".
std::string clean_reply_line(std::string_view line) {
    std::string_view text = trim_unicode(line);
    while (text.starts_with('`')) text.remove_prefix(1);
    while (text.ends_with('`')) text.remove_suffix(1);
    text = trim_unicode(text);
    while (text.starts_with('-') || text.starts_with('*')) text.remove_prefix(1);
    return std::string(trim_unicode(text));
}

// This text is the key for duplicates and for the round memory. It is built from the parsed name
// and arguments, so spacing in the reply makes no difference. is_repeated_request parses it again,
// so it must remain a valid command line.
std::string canonical_command_text(const ParsedCommand& command) {
    std::string text = "@" + command.name;
    for (const auto& [key, value] : command.args) text += fmt::format(" {}={}", key, value);
    return text;
}

std::string ordered_command_text(const ParsedCommand& command) {
    std::string text = "@" + command.name;
    for (std::string_view key : kOptionOrder) {
        if (auto value = command.text(key)) text += fmt::format(" {}={}", key, *value);
    }
    for (const auto& [key, value] : command.args) {
        if (std::find(kOptionOrder.begin(), kOptionOrder.end(), key) == kOptionOrder.end()) {
            text += fmt::format(" {}={}", key, value);
        }
    }
    return text;
}

// A request is also repeated if an earlier one with the same name and options had an equal or
// larger limit. After "@signal.stats bus=1", which counts with the default of 50, a request with
// limit=20 adds nothing new. An earlier result with a smaller limit does not cover it.
bool is_repeated_request(const ParsedCommand& command, const RepeatMemory& memory) {
    if (memory.contains(canonical_command_text(command))) return true;
    const std::string name = resolved_name(command);
    const std::optional<std::uint64_t> fallback = default_limit(name);
    if (!fallback) return false;
    const std::uint64_t limit = command.limit(*fallback);
    const auto options = options_without_limit(command);
    for (const std::string& entry : memory) {
        const std::optional<ParsedCommand> earlier = parse_command_line(entry);
        if (!earlier || resolved_name(*earlier) != name || options_without_limit(*earlier) != options) continue;
        if (earlier->limit(*fallback) >= limit) return true;
    }
    return false;
}

ReplyToolOutcome run_reply_tool_calls(CommandHost& host, std::string_view reply, std::string_view user_request,
                                      RepeatMemory& memory) {
    std::vector<ParsedCommand> commands = requested_commands(reply);
    if (commands.empty()) return reply::NoCommands{};
    std::vector<std::string> blocked;
    for (const ParsedCommand& command : commands) {
        // All offending commands are collected so that the block can list them. The read-only
        // commands of the same reply do not run either.
        if (!is_read_only_command(command.name)) blocked.push_back(command.raw);
    }
    if (!blocked.empty()) return reply::Blocked{blocked_request_block(blocked)};

    const DbcDatabaseMap dbcs = host.command_context().dbcs;
    // This must come before the memory check: two requests worded differently can narrow to the
    // same command, and the memory is compared with the narrowed form.
    for (ParsedCommand& command : commands) sharpen(command, user_request, dbcs);

    std::vector<ParsedCommand> fresh;
    for (const ParsedCommand& command : commands) {
        if (!is_repeated_request(command, memory)) fresh.push_back(command);
    }
    // Only a reply made up entirely of repeats gets the error block. If at least one command is
    // new, the repeated ones are dropped without a message.
    if (fresh.empty()) {
        std::vector<std::string> raws;
        for (const ParsedCommand& command : commands) raws.push_back(command.raw);
        return reply::Ran{joined_raws(commands), repeated_request_block(raws)};
    }
    std::vector<ParsedCommand> extra;
    if (fresh.size() > kMaxCommandsPerReply) {
        // The surplus is copied out before the resize discards it. It does not enter the memory,
        // so a later reply can ask for these commands again.
        extra.assign(fresh.begin() + kMaxCommandsPerReply, fresh.end());
        fresh.resize(kMaxCommandsPerReply);
    }
    // Commands are remembered before they run, so the entry stays whatever the outcome is.
    for (const ParsedCommand& command : fresh) memory.insert(canonical_command_text(command));
    const std::string commands_text = joined_raws(fresh);
    const CommandRunOutput run = run_command_lines(host, commands_text);
    for (const CommandOutcome& outcome : run.outcomes) host.apply_outcome(outcome);
    std::string output = run.text;
    if (!extra.empty()) {
        // The error names the first surplus command and gives the count of all of them.
        const std::string block =
            format_tool_error(extra.front().raw, fmt::format("too many commands in one reply (limit {})", kMaxCommandsPerReply),
                              fmt::format("not run: {} command(s)", extra.size()));
        // This block is made here and not by the command run, so the host's redaction setting has
        // to be applied to it separately.
        output += "\n\n" + (host.redact_frame_data() ? redact_payload_values(block) : block);
    }
    // The notice is taken after the outcomes are applied, so one that they leave behind goes out
    // with this same output.
    if (auto notice = host.take_navigation_notice()) output += "\n\n[navigation_notice]\n" + *notice;
    return reply::Ran{commands_text, output, extra.size()};
}

}  // namespace narvo
