#include "hardware/driver_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace narvo {

namespace {

std::optional<std::string> take_loader_message() {
    const char* message = dlerror();
    if (message == nullptr || *message == '\0') return std::nullopt;
    return std::string(message);
}

std::mutex& search_path_mutex() {
    static std::mutex mutex;
    return mutex;
}

DriverSearchPath& search_path_slot() {
    static DriverSearchPath slot;
    return slot;
}

// Folders the system loader searches for a bare file name.
std::vector<std::filesystem::path> system_loader_folders() {
    std::vector<std::filesystem::path> folders;
    if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (entry.starts_with('/')) folders.emplace_back(std::string(entry));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/etc/ld.so.conf.d", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".conf") continue;
        std::ifstream file(it->path());
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with('/')) folders.emplace_back(line.substr(0, line.find_first_of(" \t#")));
        }
    }
    for (const char* folder : {"/usr/local/lib", "/lib", "/usr/lib", "/lib64", "/usr/lib64"}) folders.emplace_back(folder);
    return folders;
}

bool any_file_in(const std::vector<std::filesystem::path>& folders, std::span<const std::string_view> file_names) {
    std::error_code ec;
    for (const auto& folder : folders) {
        for (std::string_view name : file_names) {
            if (std::filesystem::is_regular_file(folder / name, ec)) return true;
        }
    }
    return false;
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
    const bool bare_name = path.find('/') == std::string::npos;
    if (path.empty() || (!bare_name && !path.starts_with('/'))) {
        return std::unexpected(DriverLoaderError{
            DriverLoaderError::Kind::Load,
            fmt::format("{}: only a bare library name or an absolute path is loaded", path)});
    }
    dlerror();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::unexpected(DriverLoaderError{DriverLoaderError::Kind::Load, take_loader_message()});
    return DriverLibrary(std::shared_ptr<void>(module, [](void* handle) { dlclose(handle); }), path);
}

std::expected<void*, DriverLoaderError> resolve_driver_address(const DriverLibrary& library, std::string_view name) {
    const std::string symbol(name);
    dlerror();
    void* address = dlsym(library.native_handle(), symbol.c_str());
    if (address == nullptr) {
        return std::unexpected(DriverLoaderError{DriverLoaderError::Kind::Resolve, take_loader_message()});
    }
    return address;
}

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
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
            candidates.push_back(std::move(candidate));
        }
    };
    for (const auto& folder : search_path.folders) {
        if (!folder.is_absolute()) continue;
        for (std::string_view name : file_names) push((folder.lexically_normal() / name).string());
    }
    if (search_path.system_loader) {
        for (std::string_view name : file_names) push(std::string(name));
    }
    return candidates;
}

std::string DriverLoadFailure::joined(std::string_view separator) const {
    return fmt::format("{}", fmt::join(attempts, separator));
}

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
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : search_path.folders) {
        if (folder.is_absolute()) folders.push_back(folder);
    }
    if (any_file_in(folders, file_names)) return true;
    return search_path.system_loader && any_file_in(system_loader_folders(), file_names);
}

}  // namespace narvo
