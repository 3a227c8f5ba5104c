/*
 * Finds, loads and queries vendor libraries through dlopen and dlsym. A search path is expanded
 * into an ordered list of absolute candidates, the first that loads is kept, and entry points are
 * then looked up in it by name. The search path is process-wide state behind a mutex, read and
 * replaced as a whole. Failures carry the loader's own message, which is why dlerror is cleared
 * before each loader call and read directly after a failed one.
 */
#include "hardware/driver_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/library_search.hpp"

namespace narvo {

namespace {

// Reading dlerror also clears it, so a message can be taken just once. It is copied because a
// later loader call may overwrite the loader's buffer.
std::optional<std::string> take_loader_message() {
    const char* message = dlerror();
    if (message == nullptr || *message == '\0') return std::nullopt;
    return std::string(message);
}

// A function-local static is built on first use, so the lock also works for callers that run
// during static initialization.
std::mutex& search_path_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference: hold search_path_mutex for as long as it is used.
DriverSearchPath& search_path_slot() {
    static DriverSearchPath slot;
    return slot;
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool holds_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string DriverLoaderError::short_form() const {
    const std::string_view call = kind == Kind::Load ? "dlopen" : "dlsym";
    if (system_message) return fmt::format("{} failed", call);
    return fmt::format("{} failed, but system did not report the error", call);
}

std::string DriverLoaderError::detailed_form() const {
    const std::string_view call = kind == Kind::Load ? "dlopen" : "dlsym";
    if (system_message) return fmt::format("{}: {}", call, *system_message);
    return fmt::format("{}Unknown", call);
}

std::expected<DriverLibrary, DriverLoaderError> load_driver_library(const std::string& path) {
    if (!path.starts_with('/')) {
        return std::unexpected(DriverLoaderError{DriverLoaderError::Kind::Load,
                                                 fmt::format("{}: only a library at an absolute path is loaded", path)});
    }
    dlerror();
    // RTLD_NOW makes unresolved functions fail here, with a message, rather than at their first
    // call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::unexpected(DriverLoaderError{DriverLoaderError::Kind::Load, take_loader_message()});
    return DriverLibrary(std::shared_ptr<void>(module, [](void* handle) { dlclose(handle); }), path);
}

std::expected<void*, DriverLoaderError> resolve_driver_address(const DriverLibrary& library, std::string_view name) {
    // dlsym needs a terminated string, which a string_view does not promise.
    const std::string symbol(name);
    dlerror();
    void* address = dlsym(library.native_handle(), symbol.c_str());
    if (address == nullptr) {
        return std::unexpected(DriverLoaderError{DriverLoaderError::Kind::Resolve, take_loader_message()});
    }
    return address;
}

// Returns a copy made under the lock, so a later change does not affect a search already under
// way.
DriverSearchPath driver_search_path() {
    std::lock_guard lock(search_path_mutex());
    return search_path_slot();
}

void set_driver_search_path(DriverSearchPath search_path) {
    std::lock_guard lock(search_path_mutex());
    search_path_slot() = std::move(search_path);
}

std::vector<std::string> driver_library_candidates(const DriverSearchPath& search_path,
                                                   std::span<const std::string_view> file_names) {
    std::vector<std::string> candidates;
    const auto push = [&](std::string candidate) {
        // A linear search rather than a set, because the order of the list is the order of the
        // attempts.
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
            candidates.push_back(std::move(candidate));
        }
    };
    // The system's folders hold many libraries: only files that are there are tried.
    if (search_path.system_loader) {
        for (const auto& file : system_library_files(file_names)) push(file.string());
    }
    for (const auto& folder : search_path.folders) {
        if (!folder.is_absolute()) continue;
        // Normalizing lets the repeat check work: "/opt/a/../b" and "/opt/b" give the same
        // candidate. Files are not checked for existence here, so a missing one later appears
        // among the failed attempts.
        for (std::string_view name : file_names) push((folder.lexically_normal() / name).string());
    }
    return candidates;
}

std::string DriverLoadFailure::joined(std::string_view separator) const {
    return fmt::format("{}", fmt::join(attempts, separator));
}

// An empty candidate list gives a failure without attempts, so joined returns an empty text and
// the caller has to supply its own wording.
std::expected<DriverLibrary, DriverLoadFailure> load_first_driver_library(std::span<const std::string> candidates) {
    DriverLoadFailure failure;
    for (const std::string& candidate : candidates) {
        auto library = load_driver_library(candidate);
        if (library) return std::move(*library);
        failure.attempts.push_back(fmt::format("{}: {}", candidate, library.error().detailed_form()));
    }
    return std::unexpected(std::move(failure));
}

bool driver_library_file_present(const DriverSearchPath& search_path, std::span<const std::string_view> file_names) {
    // Looks for files without loading them, so true does not promise that a load succeeds. For the
    // system folders, an empty folder list leaves only candidates that exist, so any candidate
    // means a file is present.
    return std::any_of(search_path.folders.begin(), search_path.folders.end(), [&](const std::filesystem::path& folder) {
        return folder.is_absolute() && std::any_of(file_names.begin(), file_names.end(), [&](std::string_view name) {
                   return holds_regular_file(folder / name);
               });
    }) || (search_path.system_loader && !driver_library_candidates(DriverSearchPath{{}, true}, file_names).empty());
}

}  // namespace narvo
