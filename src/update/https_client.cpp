#include "update/https_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace narvo {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const HttpsBodySink* sink = nullptr;
    std::optional<std::string> sink_error;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (auto error = (*transfer->sink)(std::string_view(data, bytes))) {
        transfer->sink_error = std::move(error);
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

bool starts_with_https(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

std::expected<void, HttpsFailure> https_transfer(const HttpsRequest& request, const HttpsBodySink& sink) {
    if (!starts_with_https(request.url)) {
        return std::unexpected(HttpsFailure{HttpsFailureStage::Request,
                                            request.url.starts_with("http://")
                                                ? "Plain HTTP is refused; the update service must use HTTPS."
                                                : "Only HTTPS locations are accepted."});
    }
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(HttpsFailure{HttpsFailureStage::Request, "The HTTP client could not be started."});
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{&sink, std::nullopt};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.extra_ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(request.stall_timeout.count()));
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Narvo-Updater");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (request.json_body) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.json_body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->c_str());
    }
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) return {};
    if (transfer.sink_error) return std::unexpected(HttpsFailure{HttpsFailureStage::Sink, *transfer.sink_error});
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    if (code == CURLE_UNSUPPORTED_PROTOCOL) message = "A redirect to a location that is not HTTPS was refused.";
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const bool body_stage = status >= 200 && status < 300 && code != CURLE_HTTP_RETURNED_ERROR;
    return std::unexpected(HttpsFailure{body_stage ? HttpsFailureStage::Body : HttpsFailureStage::Request, message});
}

}  // namespace narvo
