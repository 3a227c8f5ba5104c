#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/session.hpp"

namespace narvo {

// Brings a project's hardware settings, log frames and DBCs into the session.
std::expected<void, std::string> load_project_into_session(CliSession& session, const std::string& path);

// Saves the session as a project file at `path`, else at the session's project.
std::expected<void, std::string> save_session_project(const CliSession& session, const std::optional<std::string>& path);

}  // namespace narvo
