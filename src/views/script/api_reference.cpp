/*
 * Holds the language reference as constant tables of text and hands them out as one list of
 * categories. Each topic has its own array of lines, and kCategories ties a title to views of
 * those arrays without copying them. Everything has static storage, so the views given to a caller
 * never expire.
 */
#include "views/script/api_reference.hpp"

#include <array>

namespace narvo {
namespace {

// The declared size must follow the list: one string too many fails to compile, but one too few
// leaves an empty line at the end without any message. The same holds for the other tables here.
constexpr std::array<std::string_view, 8> kEvents = {
    "on start { ... }",
    "on stop { ... }",
    "on error { ... }  // optional: on error bus 2",
    "on message 0x123 { ... }",
    "on message bus 2 rx 0x123 { ... }  // rx or tx",
    "on signal Msg.Signal { ... }",
    "on signal bus 2 rx Msg.Signal { ... }",
    "on timer 1ms { ... }  // worker scheduled; also: 100ms, 1s",
};
constexpr std::array<std::string_view, 6> kFunctions = {
    "fn check_limit(value, limit) { ... }",
    "check_limit(temp, 90.5);",
    "fn average(a, b) { return (a + b) / 2.0; }",
    "let avg = average(motor, battery);",
    "Function let variables and parameters are local.",
    "Recursive calls are not supported.",
};
constexpr std::array<std::string_view, 3> kSystemVariables = {
    "set_sysvar(\"avg_temp\", value);",
    "let avg = get_sysvar(\"avg_temp\");",
    "System variables must be added in the left panel first.",
};
constexpr std::array<std::string_view, 16> kVariables = {
    "let value = get_signal(\"Msg\", \"Signal\");",
    "let avg = (a + b) / 2.0;",
    "let delta = abs(value - limit);",
    "counter = u8(counter + 1);  // wrapping cast",
    "for i in 0..frame_dlc() { ... }  // max 256 iterations",
    "if (value * 100.0 / max) >= 80 { ... }",
    "Arithmetic: +  -  *  /  %",
    "Bitwise u32: &  |  ^  ~  <<  >>",
    "Assignment: =  +=  -=  *=  /=  %=  &=  |=  ^=  <<=  >>=",
    "Comparisons: ==  !=  >  <  >=  <=",
    "Logic: &&  ||  true  false",
    "Math: abs floor ceil round min max clamp",
    "return;  // end the current event/function block",
    "return expr;  // return a numeric value from a function",
    "stop;  // stop and disarm this script",
    "abort(\"reason\");  // fail, stop and disarm",
};
constexpr std::array<std::string_view, 6> kFrame = {
    "frame_byte(index);  // 0..63",
    "frame_id();  frame_bus();  frame_dlc();",
    "frame_timestamp_us();  elapsed_ms();",
    "frame_is_rx();  frame_is_tx();  frame_is_error();",
    "frame_is_fd();  frame_is_brs();  frame_is_extended();",
    "Frame functions require a message, signal or error event.",
};
constexpr std::array<std::string_view, 6> kCrc = {
    "crc8_sae_j1850(start, length);",
    "crc8_autosar(start, length);  // alias: crc8_h2f",
    "crc16_ccitt_false(start, length);",
    "checksum8(start, length);  xor_checksum(start, length);",
    "crc8(start, length, poly, init, xor_out, reflect_in, reflect_out);",
    "crc16(start, length, poly, init, xor_out, reflect_in, reflect_out);",
};
// Where a call also takes a leading number, that form follows the plain one: send_message(0x123,
// ...) comes first, then send_message(2, 0x123, ...).
constexpr std::array<std::string_view, 9> kActions = {
    "log(\"text\");",
    "assert(condition, \"result text\");",
    "mark_event(\"text\");",
    "send_message(0x123, [0x01, 0x02]);",
    "send_message(2, 0x123, [0x01, 0x02]);",
    "send_message(\"MessageName\", [0x01, 0x02]);",
    "send_message(1, \"MessageName\", [0x01]);",
    "set_signal(\"Msg\", \"Signal\", 42);",
    "set_signal(2, \"Msg\", \"Signal\", value);",
};
constexpr std::array<std::string_view, 1> kComments = {"// comment text"};
// The last two literals have no comma between them, so they join into one note; that is why the
// size is 2 and not 3.
constexpr std::array<std::string_view, 2> kCommentNotes = {
    "assert() records Pass/Fail in the runtime log; it does not stop the script.",
    "Timer deadlines run outside the UI with drift correction. Linux and USB hardware remain soft real-time, not "
    "hard real-time.",
};

// A category holds spans, so a table may grow without a change here. The last braces are the
// notes, and an empty pair gives a span of length zero. The arrays must be declared above this
// table, and they must stay at namespace scope, since the spans only point to them.
constexpr std::array<ScriptApiCategory, 8> kCategories = {{
    {"Events", kEvents, {}},
    {"Functions", kFunctions, {}},
    {"System Variables", kSystemVariables, {}},
    {"Variables and conditions", kVariables, {}},
    {"Current frame", kFrame, {}},
    {"CRC and checksums", kCrc, {}},
    {"Actions and checks", kActions, {}},
    {"Comments and runtime notes", kComments, kCommentNotes},
}};

}  // namespace

// The array converts to a span over its eight entries, in the order in which they are written
// above.
std::span<const ScriptApiCategory> script_api_categories() { return kCategories; }

}  // namespace narvo
