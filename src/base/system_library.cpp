/*
 * Opens a shared library by trying each copy found in the system's folders until one loads, and
 * looks up its functions. Failures are gathered rather than reported singly: the reason for each
 * copy that did not load, and the name of each function not found.
 */
#include "base/system_library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/library_search.hpp"

namespace narvo {

std::expected<void*, std::string> open_system_library(std::string_view file_name, std::string_view description) {
    const std::string_view names[] = {file_name};
    std::vector<std::string> attempts;
    for (const std::filesystem::path& file : system_library_files(names)) {
        // RTLD_NOW resolves the library's symbols here, so a copy with an unresolved one fails now
        // and the next is tried.
        if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        // Read once and copied into the attempt, as dlerror clears the error and a later call may
        // overwrite its text.
        const char* why = ::dlerror();
        attempts.push_back(fmt::format("{}: {}", file.string(), why ? why : "unknown reason"));
    }
    if (attempts.empty()) attempts.emplace_back("it is in none of the system's library folders");
    return std::unexpected(fmt::format("{} ({}) could not be loaded: {}.", description, file_name, fmt::join(attempts, "; ")));
}

void* LibraryFunctions::find(const char* name) {
    void* function = ::dlsym(library_, name);
    if (function == nullptr) missing_ += missing_.empty() ? name : fmt::format(", {}", name);
    return function;
}

std::string LibraryFunctions::missing(std::string_view description) const {
    return missing_.empty() ? std::string() : fmt::format("{} lacks {}.", description, missing_);
}

}  // namespace narvo
