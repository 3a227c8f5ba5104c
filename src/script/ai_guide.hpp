#pragma once

// The script guide for an outside AI: fixed instructions and the language
// reference, then the declared system variables, the DBC messages and
// signals the user chose, and the current script.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbc/database.hpp"
#include "dbc/signal_lookup.hpp"
#include "script/workspace.hpp"

namespace narvo {

struct ScriptGuideInputs {
    ScriptItem script;
    std::vector<SystemVariable> system_variables;
    const DbcDatabaseMap* dbcs = nullptr;
    std::vector<SignalEntry> context_signals;  // the DBC signals of the open Signal Graphs
    bool include_api = false;
    bool include_script = false;
    bool include_system_variables = false;
    ScriptDbcContext dbc_context = ScriptDbcContext::None;
    std::optional<std::int32_t> chosen_bus;
};

std::string build_script_ai_guide(const ScriptGuideInputs& inputs);

// The context signals the loaded DBCs define, sorted by bus, identifier and name, without repeats.
std::vector<SignalEntry> collect_context_signal_ids(const std::vector<SignalEntry>& signals, const DbcDatabaseMap& dbcs);

// Plain decimal without exponent, without fraction when whole (0, 100, 0.25).
std::string plain_decimal(double value);
void append_plain_decimal(std::string& out, double value);

// The guides' DBC lines: "- 0x{ID} {name} (DLC {size})" and
// "  - {signal}: start_bit=…, bit_len=…, byte_order=…, value_type=…, factor=…, offset=…, unit=…"
// ("-" for a blank unit), each ending in a line break.
void append_guide_message_line(std::string& out, std::uint32_t id, const Message& message);
void append_guide_signal_line(std::string& out, const Signal& signal);

}  // namespace narvo
