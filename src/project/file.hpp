#pragma once

// Reading and writing project files on disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "project/config.hpp"

namespace narvo {

// The text of a project file: a regular file of at most 256 MiB holding UTF-8.
// The error is the system's text or an English sentence.
std::expected<std::string, std::string> read_project_text(const std::filesystem::path& path);
// Writes the project atomically (".tmp" sibling, sync, rename): a failure
// part-way leaves the previous file as it was.
std::expected<void, std::string> write_project_file(const std::filesystem::path& path, const ProjectConfig& project);

// What the window keeps of its project besides the members it draws: the
// project as loaded (the base every save starts from, with the entries of tab
// instances the window does not hold), the unsaved-changes baseline and the
// recent projects list.
struct ProjectState {
    ProjectConfig stored;
    std::uint64_t saved_fingerprint = 0;
    bool saved_fingerprint_valid = false;
    std::vector<std::string> recent_projects;  // existing entries of settings.json's list
    std::uint64_t load_counter = 0;            // grows with every project load
    bool close_requested = false;              // a dialog answer asked the window to close
};

}  // namespace narvo
