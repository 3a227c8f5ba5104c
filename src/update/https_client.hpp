#pragma once

// One HTTPS request through libcurl, for the updater: HTTPS only (also on
// redirects), certificates verified, at most 5 redirects, the body handed to
// a sink piece by piece.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

struct HttpsRequest {
    std::string url;
    std::optional<std::string> json_body;  // set: POST with "Content-Type: application/json"; else GET
    std::chrono::seconds connect_timeout{10};
    // Ends the transfer when no byte arrives for this long (0: never).
    std::chrono::seconds stall_timeout{0};
    std::string extra_ca_file;
};

// Where a failed request failed.
enum class HttpsFailureStage {
    Request,  // connection, TLS, redirects or a reply status of 400 or above
    Body,     // reading the reply body after the status arrived
    Sink,     // the sink refused the data
};

struct HttpsFailure {
    HttpsFailureStage stage = HttpsFailureStage::Request;
    std::string message;
};

// Takes the next piece of the body; an error text stops the transfer.
using HttpsBodySink = std::function<std::optional<std::string>(std::string_view)>;

// "http://" and other schemes are refused before anything is sent.
std::expected<void, HttpsFailure> https_transfer(const HttpsRequest& request, const HttpsBodySink& sink);

}  // namespace narvo
