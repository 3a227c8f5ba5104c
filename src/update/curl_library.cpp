/*
 * Loads libcurl at run time and hands every caller the same table of function pointers. The first
 * call of curl_library binds the functions and initialises the library; later calls get the stored
 * result, whether it was a success or a failure.
 */
#include "update/curl_library.hpp"

#include <string_view>
#include <utility>

#include "base/system_library.hpp"

namespace narvo {
namespace {

constexpr std::string_view kDescription = "The HTTP client library";

std::expected<CurlLibrary, std::string> load_curl() {
    // Never closed: libcurl keeps global state for the rest of the process.
    auto loaded = load_system_library<CurlLibrary>("libcurl.so.4", kDescription, [](LibraryFunctions& functions, CurlLibrary& library) {
        // The symbol names are plain text that the compiler cannot compare with the members'
        // types, so each name must be matched to its signature by hand.
        functions.bind(library.global_init, "curl_global_init");
        functions.bind(library.easy_init, "curl_easy_init");
        functions.bind(library.easy_cleanup, "curl_easy_cleanup");
        functions.bind(library.easy_setopt, "curl_easy_setopt");
        functions.bind(library.easy_perform, "curl_easy_perform");
        functions.bind(library.easy_getinfo, "curl_easy_getinfo");
        functions.bind(library.easy_strerror, "curl_easy_strerror");
        functions.bind(library.slist_append, "curl_slist_append");
        functions.bind(library.slist_free_all, "curl_slist_free_all");
        functions.bind(library.multi_init, "curl_multi_init");
        functions.bind(library.multi_add_handle, "curl_multi_add_handle");
        functions.bind(library.multi_remove_handle, "curl_multi_remove_handle");
        functions.bind(library.multi_perform, "curl_multi_perform");
        functions.bind(library.multi_poll, "curl_multi_poll");
        functions.bind(library.multi_info_read, "curl_multi_info_read");
        functions.bind(library.multi_cleanup, "curl_multi_cleanup");
        functions.bind(library.multi_strerror, "curl_multi_strerror");
    });
    if (!loaded) return loaded;
    // Runs before the table is handed out, so no caller can create a handle in an uninitialised
    // library.
    if (loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return std::unexpected(std::string("The HTTP client library could not be initialised."));
    }
    return loaded;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    // Threads that arrive during the first load wait for it to finish. A failed load is not tried
    // again in this process.
    static const std::expected<CurlLibrary, std::string> loaded = load_curl();
    return loaded_library(loaded);
}

}  // namespace narvo
