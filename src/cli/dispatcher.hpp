#pragma once

#include <expected>
#include <string>

#include "cli/grammar.hpp"

namespace narvo {

// Runs one parsed subcommand without a window on a new session. The caller
// prints an error as "Error: {}" and exits with status 1.
std::expected<void, std::string> run_cli_command(CliCommand command);

// Runs the subcommand and gives the process exit status (0, or 1 after
// printing "Error: {}" on standard error).
int run_cli_command_to_status(CliCommand command);

}  // namespace narvo
