#pragma once

// The REPL commands whose work lives in the REPL itself.

#include <expected>
#include <string>

#include "cli/repl_grammar.hpp"
#include "cli/session.hpp"

namespace narvo {

// Loads a project into the session; a failure is one line on standard output.
void repl_project_load(CliSession& session, const std::string& path);
void repl_log_load(CliSession& session, const repl::LogLoad& command);
void repl_log_export(CliSession& session, const repl::LogExport& command);
std::expected<void, std::string> repl_log_frames(CliSession& session, const repl::LogFrames& command);
void repl_dbc_load(CliSession& session, const repl::DbcLoad& command);
void repl_dbc_info(const CliSession& session, const repl::DbcInfo& command);
void repl_status(CliSession& session);
void repl_clear(CliSession& session);

}  // namespace narvo
