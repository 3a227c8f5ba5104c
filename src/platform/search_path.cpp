/*
 * Splits a colon-separated list into absolute folders and tries them in order for an executable
 * regular file, so the first match wins.
 */
#include "platform/search_path.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {

std::vector<std::filesystem::path> absolute_search_path(std::string_view value) {
    std::vector<std::filesystem::path> folders;
    while (true) {
        const auto colon = value.find(':');
        const std::string_view element = value.substr(0, colon);
        if (!element.empty() && element.front() == '/') folders.emplace_back(element);
        // Tested after the element is handled, so the text behind the last colon is not lost.
        if (colon == std::string_view::npos) return folders;
        value.remove_prefix(colon + 1);
    }
}

std::optional<std::filesystem::path> find_program_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    // Only an unset PATH takes the fallback; one set to empty gives no folders and no match.
    for (const auto& folder : absolute_search_path(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin")) {
        const auto candidate = folder / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace narvo::platform
