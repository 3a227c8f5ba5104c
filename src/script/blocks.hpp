#pragma once

// Event blocks and user functions cut from a script's joined source, and the
// header grammar of every event kind. Blocks keep their body as raw lines,
// which the statement executor reads into statements at their first run, and
// each knows the source line its body starts on. Nothing here reports an error: malformed headers and unclosed blocks are left out.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

enum class ScriptDirection : std::uint8_t { Rx, Tx, Any };

enum class ScriptEventType : std::uint8_t { Start, Stop, Error, Message, Signal, Timer };

// The kind of one event block, with the fields its header gives.
struct ScriptEventKind {
    ScriptEventType type = ScriptEventType::Start;
    std::optional<std::uint32_t> bus;  // Error, Message, Signal: at least 1
    std::uint32_t id = 0;              // Message: as written, not masked
    std::string name;                  // Signal: the target word as written
    ScriptDirection direction = ScriptDirection::Any;  // Message, Signal
    std::uint64_t period_ms = 0;       // Timer: at least 1

    friend bool operator==(const ScriptEventKind&, const ScriptEventKind&) = default;
};

// Statements read from a block's or a function's lines (script/interpreter.hpp).
struct ScriptBlockTree;

// The statements of a block or function, found with it from its first run on
// for as long as the thread's block cache keeps them (script/tree_memory.hpp):
// later runs find them without reading its lines again. Copies share them,
// so a block and its copies run on one thread; comparisons ignore them.
struct ScriptTreeHolder {
    mutable std::weak_ptr<const ScriptBlockTree> tree;
    friend bool operator==(const ScriptTreeHolder&, const ScriptTreeHolder&) { return true; }
};

struct ScriptEventBlock {
    ScriptEventKind kind;
    std::vector<std::string> lines;  // raw body lines, header and closing line left out
    std::size_t first_line = 1;      // the source line (from 1) of lines[0]
    ScriptTreeHolder compiled{};

    friend bool operator==(const ScriptEventBlock&, const ScriptEventBlock&) = default;
};

struct ScriptFunction {
    std::vector<std::string> parameters;
    std::vector<std::string> lines;
    std::size_t first_line = 1;  // the source line (from 1) of lines[0]
    ScriptTreeHolder compiled{};

    friend bool operator==(const ScriptFunction&, const ScriptFunction&) = default;
};

using ScriptFunctionTable = std::map<std::string, ScriptFunction, std::less<>>;

struct ScriptMessageSelector {
    std::string target;
    std::optional<std::uint32_t> bus;
    ScriptDirection direction = ScriptDirection::Any;
};

std::optional<ScriptEventKind> parse_script_event_header(std::string_view text);
std::optional<ScriptMessageSelector> parse_script_message_selector(std::string_view text);
// Hexadecimal first (optional 0x), then decimal; 32-bit unsigned.
std::optional<std::uint32_t> parse_script_id(std::string_view text);
// A signed 32-bit decimal number of at least 1 (optional sign).
std::optional<std::uint32_t> parse_script_bus_number(std::string_view text);

struct ScriptFnHeader {
    std::string name;
    std::vector<std::string> parameters;
};
std::optional<ScriptFnHeader> parse_script_fn_header(std::string_view text);

// The blocks in source order. A block's closing line ends it; code before the
// closing brace on that line is kept as the block's last line.
std::vector<ScriptEventBlock> collect_script_event_blocks(std::string_view source);
// The function table; a later definition of a name replaces an earlier one.
ScriptFunctionTable collect_script_functions(std::string_view source);

// The distinct timer periods of a source, ascending.
std::vector<std::uint64_t> collect_timer_periods(std::string_view source);

}  // namespace narvo
