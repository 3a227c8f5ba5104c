#pragma once

// The vocabulary of "@" commands: each entry a canonical name, its
// aliases and the option keys it accepts, in the order the help and the
// error hints print them.

#include <array>
#include <optional>
#include <string_view>
#include <span>

namespace narvo {

struct CommandSpec {
    std::string_view name;
    std::span<const std::string_view> aliases;
    std::span<const std::string_view> options;
};

// Every entry, in table order.
std::span<const CommandSpec> command_table();

// The entry whose name or one of whose aliases equals `name` byte for byte.
std::optional<CommandSpec> find_command_spec(std::string_view name);

// Whether the name (compared byte for byte, aliases resolved) is one of the
// commands that only read: everything but the file, transmit and
// measurement commands.
bool is_read_only_command(std::string_view name);

}  // namespace narvo
