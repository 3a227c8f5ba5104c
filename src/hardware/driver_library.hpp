#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace narvo {

// Why a vendor library or one of its entry points could not be used.
struct DriverLoaderError {
    enum class Kind { Load, Resolve };
    Kind kind = Kind::Load;
    // What the system loader said; empty when it gave no reason.
    std::optional<std::string> system_message;

    // "dlopen failed", "dlsym failed" (with "..., but system did not report the error" without a reason).
    [[nodiscard]] std::string short_form() const;
    // "dlopen: <the loader's reason>", or "dlopenUnknown" when it gave none.
    [[nodiscard]] std::string detailed_form() const;
};

// One loaded vendor library. Copies share the module; it is unloaded when the last copy goes.
class DriverLibrary {
public:
    [[nodiscard]] void* native_handle() const { return module_.get(); }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    friend std::expected<DriverLibrary, DriverLoaderError> load_driver_library(const std::string& path);
    DriverLibrary(std::shared_ptr<void> module, std::string path) : module_(std::move(module)), path_(std::move(path)) {}
    std::shared_ptr<void> module_;
    std::string path_;
};

// Loads a library by absolute path only: a bare name or a relative path is
// refused, so the system loader never searches (and never takes an empty
// search-path element for the working directory).
std::expected<DriverLibrary, DriverLoaderError> load_driver_library(const std::string& path);

// Looks up an exported entry point by name.
std::expected<void*, DriverLoaderError> resolve_driver_address(const DriverLibrary& library, std::string_view name);

template <typename Fn>
std::expected<Fn*, DriverLoaderError> resolve_driver_symbol(const DriverLibrary& library, std::string_view name) {
    auto address = resolve_driver_address(library, name);
    if (!address) return std::unexpected(std::move(address.error()));
    return reinterpret_cast<Fn*>(*address);
}

// As resolve_driver_symbol, with the failure as "Failed to get {name}: {short form}".
template <typename Fn>
std::expected<Fn*, std::string> resolve_driver_entry(const DriverLibrary& library, std::string_view name) {
    auto entry = resolve_driver_symbol<Fn>(library, name);
    if (!entry) return std::unexpected(fmt::format("Failed to get {}: {}", name, entry.error().short_form()));
    return *entry;
}

// Where vendor libraries may come from: when system_loader is set, the system's
// library folders (see base/library_search.hpp), then the absolute folders set
// in this machine's own settings, in order. Never the working directory, an
// empty or relative search-path element, or a path taken from a project or package.
struct DriverSearchPath {
    std::vector<std::filesystem::path> folders;
    bool system_loader = true;

    friend bool operator==(const DriverSearchPath&, const DriverSearchPath&) = default;
};

// The process-wide search path (the settings loader sets it; tests point it at their libraries).
DriverSearchPath driver_search_path();
void set_driver_search_path(DriverSearchPath search_path);

// The absolute paths to try for a library known by these file names, in
// order: each system library folder (when the search path allows it) joined
// with each name where such a file exists, then each absolute configured
// folder joined with each name. Relative folders are ignored; repeats are dropped.
std::vector<std::string> driver_library_candidates(const DriverSearchPath& search_path,
                                                   std::span<const std::string_view> file_names);

// Tries the candidates in order and keeps the first that loads. On failure:
// every candidate's "{path}: {detailed loader error}", in order.
struct DriverLoadFailure {
    std::vector<std::string> attempts;
    [[nodiscard]] std::string joined(std::string_view separator) const;
};
std::expected<DriverLibrary, DriverLoadFailure> load_first_driver_library(std::span<const std::string> candidates);

// Whether a library file with one of these names exists where the search path
// would look (configured folders, and the system loader's folders when it may search).
bool driver_library_file_present(const DriverSearchPath& search_path, std::span<const std::string_view> file_names);

}  // namespace narvo
