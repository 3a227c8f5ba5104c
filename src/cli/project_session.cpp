#include "cli/project_session.hpp"

#include <fmt/format.h>

namespace narvo {

// Project files (.nrvfg) come with the project record; until then the
// command line says so instead of guessing at the format.
std::expected<void, std::string> load_project_into_session(CliSession&, const std::string& path) {
    fmt::print("Loading project: {}\n", path);
    return std::unexpected("Project files are not available in this build yet.");
}

std::expected<void, std::string> save_session_project(const CliSession& session, const std::optional<std::string>& path) {
    if (!path && !session.project_path) return std::unexpected("No save path provided");
    return std::unexpected("Project files are not available in this build yet.");
}

}  // namespace narvo
