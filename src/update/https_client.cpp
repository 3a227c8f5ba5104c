/*
 * Performs one HTTPS request with libcurl and passes the reply body to a sink piece by piece.
 * https_transfer sets up a fresh handle, blocks until the transfer ends and sorts a failure into a
 * stage: Sink when the receiver refused a piece, Body when a successful reply broke off, Request
 * for the rest. write_body links libcurl to the sink and leaves the sink's error in the Transfer,
 * where https_transfer finds it afterwards.
 */
#include "update/https_client.hpp"

#include <memory>

#include "update/curl_library.hpp"

namespace narvo {
namespace {

struct Transfer {
    const HttpsBodySink* sink = nullptr;
    std::optional<std::string> sink_error;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (auto error = (*transfer->sink)(std::string_view(data, bytes))) {
        // Kept here because libcurl learns only that the callback failed, not why.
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
    const auto library = curl_library();
    if (!library) return std::unexpected(HttpsFailure{HttpsFailureStage::Request, library.error()});
    const CurlLibrary& lib = **library;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
    if (!curl) return std::unexpected(HttpsFailure{HttpsFailureStage::Request, "The HTTP client could not be started."});
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{&sink, std::nullopt};
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    lib.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // libcurl follows redirects by itself, past the test at the top, so the scheme has to be
    // limited here too.
    lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.extra_ca_file.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, request.extra_ca_file.c_str());
    // Requests may run on threads, where libcurl's use of signals for time-outs would disturb the
    // whole process.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Turns a status of 400 or above into an error, so an error page does not reach the sink as if
    // it were the body.
    lib.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(request.connect_timeout.count()));
    // Ends a transfer that stays below one byte per second for this long. The total time has no
    // limit here, so a slow but steady download can finish.
    if (request.stall_timeout.count() > 0) {
        lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(request.stall_timeout.count()));
    }
    lib.easy_setopt(c, CURLOPT_USERAGENT, "Narvo-Updater");
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib.slist_free_all);
    if (request.json_body) {
        headers.reset(lib.slist_append(nullptr, "Content-Type: application/json"));
        lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.json_body->size()));
        // libcurl does not copy this text or the header list; both must live until easy_perform
        // returns.
        lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->c_str());
    }
    const CURLcode code = lib.easy_perform(c);
    if (code == CURLE_OK) return {};
    if (transfer.sink_error) return std::unexpected(HttpsFailure{HttpsFailureStage::Sink, *transfer.sink_error});
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(lib.easy_strerror(code));
    if (code == CURLE_UNSUPPORTED_PROTOCOL) message = "A redirect to a location that is not HTTPS was refused.";
    long status = 0;
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A connection lost after status 200 is a Body failure; a 404, or status 0 when no reply came,
    // is a Request failure.
    const bool body_stage = status >= 200 && status < 300 && code != CURLE_HTTP_RETURNED_ERROR;
    return std::unexpected(HttpsFailure{body_stage ? HttpsFailureStage::Body : HttpsFailureStage::Request, message});
}

}  // namespace narvo
