#include "update/curl_library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/library_search.hpp"

namespace narvo {
namespace {

constexpr std::string_view kCurlFileName = "libcurl.so.4";

// The first copy of libcurl in the system's library folders that loads, by
// its absolute path: the loader never searches for it, so an empty or
// relative LD_LIBRARY_PATH element never makes it load one from the working folder.
std::expected<void*, std::string> open_curl() {
    const std::string_view names[] = {kCurlFileName};
    std::vector<std::string> attempts;
    for (const std::filesystem::path& file : system_library_files(names)) {
        if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* why = ::dlerror();
        attempts.push_back(fmt::format("{}: {}", file.string(), why ? why : "unknown reason"));
    }
    if (attempts.empty()) attempts.emplace_back("it is in none of the system's library folders");
    return std::unexpected(fmt::format("The HTTP client library ({}) could not be loaded: {}.", kCurlFileName,
                                       fmt::join(attempts, "; ")));
}

std::expected<CurlLibrary, std::string> load_curl() {
    // Never closed: libcurl keeps global state for the rest of the process.
    auto opened = open_curl();
    if (!opened) return std::unexpected(opened.error());
    void* handle = *opened;
    CurlLibrary library;
    std::string missing;
    const auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (!function) missing += missing.empty() ? name : std::string(", ") + name;
    };
    bind(library.global_init, "curl_global_init");
    bind(library.easy_init, "curl_easy_init");
    bind(library.easy_cleanup, "curl_easy_cleanup");
    bind(library.easy_setopt, "curl_easy_setopt");
    bind(library.easy_perform, "curl_easy_perform");
    bind(library.easy_getinfo, "curl_easy_getinfo");
    bind(library.easy_strerror, "curl_easy_strerror");
    bind(library.slist_append, "curl_slist_append");
    bind(library.slist_free_all, "curl_slist_free_all");
    bind(library.multi_init, "curl_multi_init");
    bind(library.multi_add_handle, "curl_multi_add_handle");
    bind(library.multi_remove_handle, "curl_multi_remove_handle");
    bind(library.multi_perform, "curl_multi_perform");
    bind(library.multi_poll, "curl_multi_poll");
    bind(library.multi_info_read, "curl_multi_info_read");
    bind(library.multi_cleanup, "curl_multi_cleanup");
    bind(library.multi_strerror, "curl_multi_strerror");
    if (!missing.empty()) return std::unexpected("The HTTP client library lacks " + missing + ".");
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return std::unexpected(std::string("The HTTP client library could not be initialised."));
    }
    return library;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    static const std::expected<CurlLibrary, std::string> loaded = load_curl();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace narvo
