#pragma once

// libcurl, loaded the first time a request is made. The HTTPS stack pulls in
// some thirty shared libraries (TLS, Kerberos, LDAP, ...); loading them only
// when the updater or the AI assistant talks to a service keeps them out of
// every start-up.

#include <expected>
#include <string>

#include <curl/curl.h>

namespace narvo {

struct CurlLibrary {
    CURLcode (*global_init)(long flags) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* curl) = nullptr;
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* curl) = nullptr;
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
    // The multi interface, for transfers polled in short steps (a stop is seen at once).
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* curl) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* curl) = nullptr;
    CURLMcode (*multi_perform)(CURLM* multi, int* running) = nullptr;
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned extra_count, int timeout_ms, int* ready) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM* multi, int* remaining) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM* multi) = nullptr;
    const char* (*multi_strerror)(CURLMcode code) = nullptr;
};

// The loaded and initialised library, or why it could not be loaded. Loaded
// once for the life of the process; safe to call from any thread.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace narvo
