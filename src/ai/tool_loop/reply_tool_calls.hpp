#pragma once

// The commands an AI reply asks for: found (also in imitated tool blocks),
// sharpened with what the user's request and the DBCs say, refused as a whole
// when any would change state, filtered against what already ran, then run.

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/host.hpp"
#include "command/syntax.hpp"

namespace narvo {

// The most commands one reply runs; the fresh ones beyond are not run.
inline constexpr std::size_t kMaxCommandsPerReply = 16;

// The canonical texts of the commands already run in the current tool loop.
// The caller empties it when a user request starts a turn.
using RepeatMemory = std::set<std::string, std::less<>>;

namespace reply {
struct NoCommands {};
struct Blocked {
    std::string text;  // the "[tool_blocked]" block
};
struct Ran {
    std::string commands;    // the raw texts, joined by "\n"
    std::string output;      // the result text for the next round
    std::size_t not_run = 0; // fresh commands beyond the limit of one reply
};
}  // namespace reply
using ReplyToolOutcome = std::variant<reply::NoCommands, reply::Blocked, reply::Ran>;

// `user_request` is the text of the user's last request (empty when none).
ReplyToolOutcome run_reply_tool_calls(CommandHost& host, std::string_view reply, std::string_view user_request,
                                      RepeatMemory& memory);

// "@name" and the arguments sorted by key: "@name k1=v1 k2=v2".
std::string canonical_command_text(const ParsedCommand& command);
// The same with the keys in the order q, signal, op, value, bus, id, msg,
// start, end, from, to, dir, limit, logged, redact, then the others.
std::string ordered_command_text(const ParsedCommand& command);
// Trimmed, backticks at both ends and leading list bullets removed.
std::string clean_reply_line(std::string_view line);
// Whether the command ran before, or ran with the same options and at least its limit.
bool is_repeated_request(const ParsedCommand& command, const RepeatMemory& memory);

}  // namespace narvo
