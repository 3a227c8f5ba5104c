#pragma once

// Paths inside a project file and around it: the stored (project-relative)
// form, its resolution on load, the live temporary log that a project never
// names, the ".nrvfg" extension and the demo project shipped with the program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// A path inside the project file's folder is stored relative to it; any other
// path (relative ones included) as given.
std::string project_relative_path(const std::filesystem::path& path, const std::filesystem::path& project_path);
// An absolute stored path as stored; a relative one joined to the folder of
// the project path as given (left as stored when that path has no folder).
std::string resolve_project_path(const std::string& stored, const std::filesystem::path& project_path);

// The last component is "current-session.nrvlog" or "current-session-dev.nrvlog",
// ASCII case ignored.
bool is_temporary_log_path(const std::filesystem::path& path);
// Drops the temporary logs from a project's log references.
void strip_temporary_log_paths(std::optional<std::string>& log_path, std::vector<std::string>& log_paths);

// The chosen Save As name with the extension "nrvfg" (kept when it already
// is that, ASCII case ignored; replaced or appended otherwise).
std::filesystem::path with_project_extension(const std::filesystem::path& chosen);

// "samples/demo_drive.nrvfg" beside the executable, else in the working
// folder, when something exists there.
std::optional<std::filesystem::path> demo_project_path();
// The same lookup in the folders given (either may be unknown): the
// executable's folder first, then the working folder.
std::optional<std::filesystem::path> demo_project_path_in(const std::optional<std::filesystem::path>& executable_folder,
                                                          const std::optional<std::filesystem::path>& working_folder);
// Whether the path names the demo project (canonical paths compared when both
// resolve, else the paths as written, component by component).
bool is_bundled_demo_project(const std::filesystem::path& path);
// A save over the demo project is refused: its changes are kept only in a
// copy. The refusal is "The bundled Demo project cannot be overwritten."
// followed by `copy_hint`, which says how to save a copy where the save was
// asked for; nothing for any other path.
std::optional<std::string> demo_project_overwrite_refusal(const std::filesystem::path& path, std::string_view copy_hint);

// Where the project dialogs open: the current project's folder (not the
// demo's), else ~/Desktop when it is a folder, else the home folder, else none.
std::optional<std::filesystem::path> default_project_folder(const std::optional<std::filesystem::path>& project_path);

}  // namespace narvo
