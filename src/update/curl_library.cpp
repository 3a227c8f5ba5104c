#include "update/curl_library.hpp"

#include <dlfcn.h>

namespace narvo {
namespace {

std::expected<CurlLibrary, std::string> load_curl() {
    // Never closed: libcurl keeps global state for the rest of the process.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected("The HTTP client library (libcurl.so.4) could not be loaded: " +
                               std::string(why ? why : "unknown reason") + ".");
    }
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
