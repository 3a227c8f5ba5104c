#pragma once

// The vocabulary of "@" commands, one entry per command: its canonical name,
// its aliases, the option keys it accepts (in the order the error hints print
// them), whether it only reads, its place in list_cmd's answer, and the
// function that checks its line's required values and types it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/local_command.hpp"
#include "command/syntax.hpp"

namespace narvo {

// The two commands the runner answers itself, without the executor.
namespace line {
struct Help {};
struct Project {};
}  // namespace line

// What a checked line asks for: the user help, the project block, or a typed
// command for the executor.
using CheckedLine = std::variant<line::Help, line::Project, LocalCommand>;

// Why a line's required values refuse it: the tool error's message and hint.
struct LineRefusal {
    std::string message;
    std::string_view hint;
};

using LineCheck = std::expected<CheckedLine, LineRefusal>;

enum class CommandAccess : std::uint8_t { ReadOnly, ChangesState };

struct CommandSpec {
    std::string_view name;
    std::span<const std::string_view> aliases;
    std::span<const std::string_view> options;
    // Read-only commands are those an AI reply or an analysis plan may run.
    CommandAccess access = CommandAccess::ReadOnly;
    // The place (from 1) among the names list_cmd answers with; absent for a
    // command list_cmd leaves out.
    std::optional<std::uint8_t> list_place;
    // Checks the required values of a line whose options the entry accepts and
    // types it; missing or unreadable optional values take their defaults.
    LineCheck (*check_line)(const ParsedCommand& parsed, const CommandSettings& settings) = nullptr;
};

// Every entry, in table order.
std::span<const CommandSpec> command_table();

// The entry whose name or one of whose aliases equals `name` byte for byte.
std::optional<CommandSpec> find_command_spec(std::string_view name);

// Whether the name (compared byte for byte, aliases resolved) is one of the
// commands that only read.
bool is_read_only_command(std::string_view name);

// The names list_cmd answers with, by their places.
std::vector<std::string_view> listed_command_names();

// The hint of an unknown command: "available commands: " and the names of the
// read-only commands in table order, help last.
std::string available_commands_hint();

}  // namespace narvo
