/*
 * Looks up an executable in the absolute elements of PATH, and reads the running program's own
 * path from the /proc/self/exe link. An unset PATH, or a name that is empty or holds a slash,
 * finds nothing.
 */
#include "platform/program_path.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
    const char* value = std::getenv("PATH");
    if (value == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const std::string_view path(value);
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no colon left, find gives npos and min turns it into the end of the string: "/a:/b"
        // moves start to 3, then to 6, past size 5, which ends the loop.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string_view element = path.substr(start, end - start);
        start = end + 1;
        if (!element.starts_with('/')) continue;
        const std::filesystem::path candidate = std::filesystem::path(element) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

} // namespace narvo::platform
