#pragma once

// Small helpers over the argument parser shared by the one-shot and the REPL
// grammars.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace narvo {

// The whole numbers an integer option accepts, both ends included.
struct IntegerBounds {
    std::int64_t min;
    std::uint64_t max;
};

template <typename T>
constexpr IntegerBounds bounds_of_type() {
    return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}

// A frame is sent on a bus counted from 1.
inline constexpr IntegerBounds kTransmitBusBounds{1, std::numeric_limits<std::int32_t>::max()};

// Reads an integer option's text as a whole decimal number (an optional sign,
// then digits only) within `bounds`, and hands the parser that number in its
// plain form, so "010" is ten and "0x10" or "1e3" is no number. Refusals name
// the text: "{} is not a whole decimal number", "{} is out of range: use {} to {}".
CLI::Validator integer_check(IntegerBounds bounds);

// Integer options take whole decimal numbers within their bounds (those of
// their type unless given).
template <typename T>
CLI::Option* checked(CLI::Option* option, std::optional<IntegerBounds> bounds) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        option->transform(integer_check(bounds.value_or(bounds_of_type<T>())));
    }
    return option;
}

// A switch whose value lands in an optional: absent unless given.
template <typename T>
CLI::Option* add_optional_option(CLI::App& command, const std::string& names, std::optional<T>& target,
                                 const std::string& value_name, const std::string& help = "",
                                 std::optional<IntegerBounds> bounds = std::nullopt) {
    CLI::Option* option = command.add_option_function<T>(names, [&target](const T& value) { target = value; }, help);
    option->type_name(value_name);
    return checked<T>(option, bounds);
}

// A switch or positional with a value that is always set (required or defaulted).
template <typename T>
CLI::Option* add_value_option(CLI::App& command, const std::string& names, T& target, const std::string& value_name,
                              const std::string& help = "", std::optional<IntegerBounds> bounds = std::nullopt) {
    CLI::Option* option = command.add_option(names, target, help);
    option->type_name(value_name);
    return checked<T>(option, bounds);
}

// Lists subcommands by name only: their aliases are accepted but not shown.
// Subcommands, each with the command it makes once parsed.
template <typename Command>
using SubcommandMakers = std::vector<std::pair<CLI::App*, std::function<Command()>>>;

// Adds a subcommand whose options fill `record`, with its hidden aliases, and
// remembers how to make its command.
template <typename Command, typename Record>
CLI::App* add_record_subcommand(CLI::App& app, SubcommandMakers<Command>& makers, const std::string& name,
                                const std::string& about, Record& record, std::initializer_list<const char*> aliases) {
    CLI::App* sub = app.add_subcommand(name, about);
    for (const char* alias : aliases) sub->alias(alias);
    makers.emplace_back(sub, [&record] { return Command{record}; });
    return sub;
}

// Install on a command with use_hidden_alias_formatter before adding subcommands.
void use_hidden_alias_formatter(CLI::App& command);

// A help subcommand: "help" alone gives the command's help, "help WORD" the
// help of that subcommand. `words` receives the words after it.
CLI::App* add_help_subcommand(CLI::App& command, std::vector<std::string>& words);

// What a malformed command line is answered with: the parser's message, then
// the usage of the subcommand the line chose. An argument the parser did not
// expect is named first, whatever else it found wrong (a required option is
// only missing once every argument is known). Each of the line's `words` the
// message quotes is quoted as a name is quoted.
std::string parse_failure_text(const CLI::App& command, const CLI::ParseError& error, const std::vector<std::string>& words);

// The command's own help text.
std::string help_text(const CLI::App& command);

// The help text asked for by a parsed help subcommand.
std::string help_subcommand_text(const CLI::App& command, const std::vector<std::string>& words);

}  // namespace narvo
