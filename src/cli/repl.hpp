#pragma once

#include <expected>
#include <string>

#include "cli/repl_grammar.hpp"
#include "cli/session.hpp"

namespace narvo {

// The interactive session: reads lines until exit, quit, the end of input or
// Ctrl-C, runs each on the session and stops a running measurement at the end.
// Always succeeds.
std::expected<void, std::string> run_repl(CliSession& session);

// Runs one parsed command on the session. False when the command ends the REPL.
bool run_repl_command(CliSession& session, const ReplCommand& command);

}  // namespace narvo
