#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/session.hpp"

namespace narvo {

// A file a project names: an absolute path as it is, any other within the
// project's folder `base`.
std::filesystem::path project_file_path(const std::filesystem::path& base, const std::string& path);

// Brings a project's hardware settings, log frames and DBCs into the session.
std::expected<void, std::string> load_project_into_session(CliSession& session, const std::string& path);

// Saves the session as a project file at `path`, else at the session's
// project. The log and DBC paths are stored relative to the project's folder
// when they lie inside it, absolute otherwise.
std::expected<void, std::string> save_session_project(const CliSession& session, const std::optional<std::string>& path);

}  // namespace narvo
