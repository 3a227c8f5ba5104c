#include "project/paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<fs::path> executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

bool exists_here(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string project_relative_path(const fs::path& path, const fs::path& project_path) {
    const fs::path folder = project_path.parent_path();
    const std::string as_given = utf8_lossy(path.string());
    if (folder.empty() || !path.is_absolute()) return as_given;
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator of the folder
        if (p == path.end() || *p != *f) return as_given;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    if (rest.empty()) return as_given;
    return utf8_lossy(rest.string());
}

std::string resolve_project_path(const std::string& stored, const fs::path& project_path) {
    const fs::path path(stored);
    if (path.is_absolute()) return stored;
    const fs::path folder = project_path.parent_path();
    if (folder.empty()) return stored;
    return utf8_lossy((folder / path).string());
}

bool is_temporary_log_path(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return false;
    const std::string text = name.string();
    if (!is_valid_utf8(text)) return false;
    return equals_ascii_nocase(text, "current-session.nrvlog") || equals_ascii_nocase(text, "current-session-dev.nrvlog");
}

void strip_temporary_log_paths(std::optional<std::string>& log_path, std::vector<std::string>& log_paths) {
    if (log_path && is_temporary_log_path(*log_path)) log_path.reset();
    std::erase_if(log_paths, [](const std::string& p) { return is_temporary_log_path(p); });
}

fs::path with_project_extension(const fs::path& chosen) {
    const fs::path name = chosen.filename();
    if (name.empty() || name == "..") return fs::path(chosen.string() + ".nrvfg");
    const std::string text = name.string();
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return fs::path(chosen.string() + ".nrvfg");
    const std::string extension = text.substr(dot + 1);
    if (is_valid_utf8(extension) && equals_ascii_nocase(extension, "nrvfg")) return chosen;
    fs::path out = chosen;
    out.replace_extension("nrvfg");
    return out;
}

std::optional<fs::path> demo_project_path_in(const std::optional<fs::path>& executable_folder,
                                             const std::optional<fs::path>& working_folder) {
    const fs::path relative = fs::path("samples") / "demo_drive.nrvfg";
    for (const auto& folder : {executable_folder, working_folder}) {
        if (folder && exists_here(*folder / relative)) return *folder / relative;
    }
    return std::nullopt;
}

std::optional<fs::path> demo_project_path() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return demo_project_path_in(executable_folder(), ec ? std::nullopt : std::optional<fs::path>(cwd));
}

bool is_bundled_demo_project(const fs::path& path) {
    const auto demo = demo_project_path();
    if (!demo) return false;
    std::error_code a;
    std::error_code b;
    const fs::path given = fs::canonical(path, a);
    const fs::path found = fs::canonical(*demo, b);
    if (!a && !b) return given == found;
    return path.lexically_normal() == demo->lexically_normal();
}

std::optional<std::string> demo_project_overwrite_refusal(const fs::path& path, std::string_view copy_hint) {
    if (!is_bundled_demo_project(path)) return std::nullopt;
    return "The bundled Demo project cannot be overwritten. " + std::string(copy_hint);
}

std::optional<fs::path> default_project_folder(const std::optional<fs::path>& project_path) {
    if (project_path && !is_bundled_demo_project(*project_path) && project_path->has_parent_path()) {
        return project_path->parent_path();
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(fs::path(home) / "Desktop", ec)) return fs::path(home) / "Desktop";
    if (fs::is_directory(home, ec)) return fs::path(home);
    return std::nullopt;
}

}  // namespace narvo
