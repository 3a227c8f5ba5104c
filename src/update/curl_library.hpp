#pragma once

// libcurl, loaded the first time a request is made. The HTTPS stack pulls in
// some thirty shared libraries (TLS, Kerberos, LDAP, ...); loading them only
// when the updater talks to its service keeps them out of every start-up.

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
};

// The loaded and initialised library, or why it could not be loaded. Loaded
// once for the life of the process; safe to call from any thread.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace narvo
