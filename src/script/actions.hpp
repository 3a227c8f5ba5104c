#pragma once

// Turning a script's send_message and set_signal actions into frames: the
// lookup of a message argument (an identifier or a DBC message name, with or
// without bus) and the frame each action asks for. The window thread and the
// timer worker use the same rules; each side keeps its own texts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "script/workspace.hpp"

namespace narvo {

enum class ScriptActionSide : std::uint8_t { Window, Worker };

struct ScriptMessageTarget {
    std::uint32_t bus = 1;
    std::uint32_t id = 0;
    std::size_t payload_size = 8;
    bool extended = false;
    const Message* message = nullptr;  // the DBC message, when the bus's DBC has it
};

// A message argument: a quoted text is a DBC message name; an unquoted one is
// an identifier when it reads as one (hexadecimal first), else a name. A
// message of the bus's DBC gives the frame its extended flag and length;
// other identifiers are extended from 0x800 on and 8 bytes long.
std::expected<ScriptMessageTarget, std::string> resolve_script_message(std::string_view text,
                                                                       std::optional<std::uint32_t> bus,
                                                                       const DbcDatabaseMap& dbcs,
                                                                       std::uint32_t default_bus);

// A signed 32-bit decimal of at least 1: "Invalid bus argument: {}", "Bus must be 1 or greater: {}".
std::expected<std::uint32_t, std::string> parse_script_bus_argument(std::string_view text);

// The frame of a send_message or set_signal action, or the failure text. A
// set_signal starts from the payload scripts last sent to that message
// (zeros the first time); both record the payload they build.
std::expected<CanFrame, std::string> build_script_action_frame(const ScriptActionEntry& action, ScriptActionSide side,
                                                               const DbcDatabaseMap& dbcs, std::uint32_t default_bus,
                                                               ScriptSharedCells& cells);

// "{id} Ch {bus} [{bytes}]": 3 hexadecimal digits for standard identifiers, 8 for extended.
std::string script_frame_text(const CanFrame& frame);

}  // namespace narvo
