#pragma once

#include <expected>
#include <string>
#include <utility>

#include "cli/grammar.hpp"

namespace narvo {

// Why a command failed, and whether standard error shows it already (on the
// spinner line of a file that could not be loaded).
struct CliFailure {
    CliFailure(std::string message, bool is_shown = false) : text(std::move(message)), shown(is_shown) {}
    std::string text;
    bool shown = false;
};

// Runs one parsed subcommand without a window on a new session.
std::expected<void, CliFailure> run_cli_command(CliCommand command);

// Runs the subcommand and gives the process exit status: 0, or 1 once the
// failure is on standard error ("Error: {}" unless the spinner line shows it).
int run_cli_command_to_status(CliCommand command);

}  // namespace narvo
