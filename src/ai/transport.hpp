#pragma once

// One provider call: an HTTP(S) POST of a JSON body through libcurl in this
// process. The URL and the key's place follow the provider (a bearer header,
// Claude's x-api-key header, Gemini's URL-encoded key parameter); every HTTP
// status gives its body as the reply; redirects are not followed; certificates
// are checked. The key never reaches a command line, an environment or an
// error text. A reply whose HTTP status is not 2xx is a failure that names
// the status and the provider's error message.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "project/settings.hpp"

namespace narvo {

struct ProviderPost {
    AiProvider provider = AiProvider::Local;
    std::string endpoint;  // trimmed by the caller
    std::string api_key;   // empty: no key is sent
    std::string body;      // sent byte for byte
    std::string model;     // Gemini's URL takes it
};

struct TransportLimits {
    // The whole transfer of a hosted provider; the local server has none.
    std::chrono::seconds hosted_time_limit{120};
    // A longer reply is discarded.
    std::size_t max_reply_bytes = std::size_t{8} << 20;
    // How often the stop flag is looked at while nothing arrives.
    std::chrono::milliseconds poll_interval{40};
    // Tests only: a certificate file trusted besides the system's.
    std::string extra_ca_file;
    // Tests only: told of each decoding pass of the key's scrub and the bytes it decodes.
    std::function<void(std::size_t bytes)> on_scrub_pass;
};

// The body of a 2xx reply (and of the local server's 503, which says that it
// still loads its model), decoded as UTF-8 with each invalid sequence replaced
// by U+FFFD and a leading byte-order mark left out, or an error: kRequestCanceled once `cancel` is set, "curl failed:
// exit code: {n}\ncurl: ({n}) {reason}" with libcurl's code (which equals the
// curl tool's exit code), "The AI reply exceeded 8 MiB.", the plain-HTTP
// refusal, or `describe_http_failure` of any other status. The key is taken
// out of every error text in every spelling a service may echo it in
// (`scrub_key`), reading only the texts the error shows, and the stop flag
// between the scrub's decoding passes.
std::expected<std::string, std::string> post_provider_json(const ProviderPost& post, const std::atomic<bool>& cancel,
                                                           const TransportLimits& limits = {});

// A reply whose status is not 2xx, as it came: the status, the status
// line's text after the code ("Bad Gateway"; HTTP/2 sends none), the body and
// the Retry-After, Location and Content-Type headers.
struct HttpFailure {
    long status = 0;
    std::string_view status_text;
    std::string_view body;
    std::string_view retry_after;
    std::string_view location;
    std::string_view content_type;
};

// "HTTP {status}: {the provider's error message}" (or "the provider gave no
// error message."); a page of markup (a text/html reply, or a body that
// starts with "<" after any byte-order mark) gives its title, else the status
// line's text, never its markup; a 429 adds the wait its Retry-After asks for, a 3xx
// says where it pointed and that redirects are not followed.
std::string describe_http_failure(const HttpFailure& reply);

// A scrub of a text that may give up (nothing).
using MessageScrub = std::function<std::optional<std::string>(std::string_view)>;
// As describe_http_failure, the first 4 KiB of the provider's message going
// through `before_cut` before the message is cut; nothing when that gives nothing.
std::optional<std::string> describe_http_failure(const HttpFailure& reply, const MessageScrub& before_cut);

// The generateContent URL: an endpoint with "?" gets "&key=", one ending in
// "generateContent" (trailing slashes allowed) gets "?key=", a service root
// gets "/v1beta/models/{model}:generateContent?key=" (the model used as the
// path when it holds "/"). The key is percent-encoded; without a key no
// parameter is added.
std::string generate_content_url(std::string_view endpoint, std::string_view api_key, std::string_view model);

// With a key, an http:// endpoint is accepted only for a loopback host
// (localhost, 127.0.0.0/8, ::1): otherwise "Refusing to send an API key over
// plain HTTP to {host}. Use https://.".
std::expected<void, std::string> check_key_transport(std::string_view endpoint, std::string_view api_key);

}  // namespace narvo
