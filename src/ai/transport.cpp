/*
 * Sends one JSON request to an AI provider through libcurl and turns the outcome into either a
 * decoded body or an error text fit to show. post_provider_json first checks the stop flag and
 * whether the key may travel over this endpoint, then builds the URL and headers and drives the
 * transfer in a loop that keeps looking at the flag. The header and body callbacks fill one Reply
 * on that function's stack, which is read once the transfer has ended. A failing HTTP status goes
 * on to describe_http_failure, which picks the provider's message, has it scrubbed before it is
 * shortened, and adds advice on redirects and rate limits.
 */
#include "ai/transport.hpp"

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "ai/character_reference.hpp"
#include "ai/key_scrub.hpp"
#include "ai/provider.hpp"
#include "ai/reply.hpp"
#include "ai/turn_records.hpp"
#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "update/curl_library.hpp"

namespace narvo {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Works byte by byte, so a character outside ASCII becomes several escapes: "é" (C3 A9) gives
// "%C3%A9". Characters such as "&", "=" and "+" are escaped too, so a key cannot end its query
// parameter early.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte from 0x80 up could give a negative
        // index into kHexDigits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        }
    }
    return out;
}

struct EndpointParts {
    std::string scheme;  // lower case; empty when the endpoint names none
    std::string host;    // lower case, brackets of an IPv6 address removed
};

EndpointParts split_endpoint(std::string_view endpoint) {
    EndpointParts parts;
    std::string_view rest = endpoint;
    if (const auto mark = rest.find("://"); mark != std::string_view::npos) {
        parts.scheme = ascii_lower(rest.substr(0, mark));
        rest.remove_prefix(mark + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        // Without a closing bracket all that follows "[" is kept. Otherwise the length is the
        // bracket's position less one: in "[::1]:80" it stands at 4, so three characters remain.
        rest = rest.substr(1, rest.find(']') == std::string_view::npos ? std::string_view::npos : rest.find(']') - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    parts.host = ascii_lower(rest);
    return parts;
}

// Expects the host as split_endpoint leaves it, in lower case and without brackets. No name is
// resolved, so a name other than "localhost" is refused even if it points to this machine.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Filled by both libcurl callbacks during one transfer. The limit must be set before the transfer
// starts, since at 0 collect_reply refuses the first byte.
struct Reply {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
    // Of the last response: its status line's text, Retry-After and Location, as sent.
    std::string status_text;
    std::string retry_after;
    std::string location;
    std::string content_type;
};

// libcurl hands over one header line at a time, without a terminating null, and ends the transfer
// if the returned count differs from the bytes given. Hence lines of no interest also return the
// full size.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {  // a new response: what an earlier one said is not its
        reply->retry_after.clear();
        reply->location.clear();
        reply->content_type.clear();
        // "HTTP/1.1 500 Internal Server Error": the text after the code (HTTP/2 sends none).
        std::string_view rest = trim_unicode(line);
        // Each of the two steps drops one word: "HTTP/1.1 502 Bad Gateway" becomes "502 Bad
        // Gateway", then "Bad Gateway". The min turns a missing space into the end of the text,
        // where substr gives an empty view instead of throwing.
        rest = trim_unicode(rest.substr(std::min(rest.find(' '), rest.size())));
        reply->status_text = trim_unicode(rest.substr(std::min(rest.find(' '), rest.size())));
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Header names have no fixed case, so they are compared in lower case. Only the first
        // colon splits the line, which leaves the colons of a Location value alone; of a repeated
        // header the last value stays.
        const std::string name = ascii_lower(line.substr(0, colon));
        const std::string_view value = trim_unicode(line.substr(colon + 1));
        if (name == "retry-after") reply->retry_after = value;
        else if (name == "location") reply->location = value;
        else if (name == "content-type") reply->content_type = value;
    }
    return size * count;
}

size_t collect_reply(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const size_t bytes = size * count;
    // The check comes before the append, so the body never grows past the limit: with a limit of
    // 10 and 8 bytes held, a chunk of 3 is refused whole. The flag lets post_provider_json tell
    // this from other write errors.
    if (reply->body.size() + bytes > reply->limit) {
        reply->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    reply->body.append(data, bytes);
    return bytes;
}

// A value other than 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, the same
// code the transfer loop sets when it sees the flag itself.
int watch_stop_flag(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The text of a failed call, as the curl tool reports it, with the key taken out.
std::string curl_failure(CURLcode code, const std::string& reason, const ProviderPost& post) {
    return fmt::format("curl failed: exit code: {}\ncurl: ({}) {}", static_cast<int>(code), static_cast<int>(code),
                       scrub_key(reason, post.api_key));
}

// Counted in characters, while kScrubbedMessageBytes counts bytes.
constexpr std::size_t kErrorMessageChars = 400;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Where `word` (lower case) begins in `text` from `from`, in any ASCII case.
std::size_t find_ascii_word(std::string_view text, std::string_view word, std::size_t from = 0) {
    // Adding the word's length on the left keeps the comparison free of unsigned underflow when
    // the text is shorter than the word.
    for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
        if (equals_lower_ascii(text.substr(at, word.size()), word)) return at;
    }
    return std::string_view::npos;
}

// The text of an HTML page's <title>, its character references read and its
// blanks run together; empty when the page has none.
std::string html_title(std::string_view page) {
    // The tag is searched without its ">", so that one with attributes is found as well; the next
    // ">" then marks where the text begins.
    const std::size_t open = find_ascii_word(page, "<title");
    if (open == std::string_view::npos) return {};
    const std::size_t start = page.find('>', open);
    if (start == std::string_view::npos) return {};
    const std::size_t end = find_ascii_word(page, "</title", start);
    if (end == std::string_view::npos) return {};
    // In "<title>Hi</title>" start is 6 and end is 9, so two characters are taken from position 7.
    const std::string_view raw = page.substr(start + 1, end - start - 1);
    std::string title;
    bool blank = false;
    for (std::size_t i = 0; i < raw.size();) {
        std::string piece(1, raw[i]);
        std::size_t used = 1;
        if (raw[i] == '&') {
            // The reference gives its text and the bytes it took up. An "&" that begins no known
            // reference stays as it is and counts as one byte.
            if (auto reference = character_reference(raw.substr(i))) std::tie(piece, used) = std::move(*reference);
        }
        i += used;
        if (piece.size() == 1 && is_ascii_white_space(piece.front())) {
            // A blank is only remembered here and written before the next visible piece. Leading
            // blanks are dropped as the title is still empty, trailing ones because no piece
            // follows: " Bad \n Gateway " gives "Bad Gateway". The test runs on the decoded piece,
            // so a reference to a space counts as well.
            blank = !title.empty();
            continue;
        }
        if (blank) title += ' ';
        blank = false;
        title += piece;
    }
    return title;
}

// Whether a Content-Type names an HTML page ("text/html; charset=utf-8").
bool is_html_type(std::string_view content_type) {
    return equals_lower_ascii(trim_unicode(content_type.substr(0, content_type.find(';'))), "text/html");
}

// What the scrub reads of a message before it is cut to kErrorMessageChars:
// enough for every spelling of a key that reaches into the characters shown.
constexpr std::size_t kScrubbedMessageBytes = 4096;

// What an error reply says (a byte-order mark at its start left out): the
// message of the usual error shapes ({"error":{"message"}}, {"error":"..."},
// {"message"}, {"detail"}); for a page of markup (an HTML reply, or a body
// that starts with "<") its title, else the status line's text; else the
// first line of the body. Its first 4 KiB go through `before_cut` (nothing
// when that gives nothing), then it is cut to 400 characters.
std::optional<std::string> provider_error_message(std::string_view body, std::string_view status_text,
                                                  std::string_view content_type, const MessageScrub& before_cut) {
    // Taken off first, since the mark would hide a leading "<" from the test below and stand
    // before the JSON given to the parser.
    if (body.starts_with(kUtf8ByteOrderMark)) body.remove_prefix(kUtf8ByteOrderMark.size());
    std::string message;
    const std::string_view text = trim_unicode(body);
    if (is_html_type(content_type) || text.starts_with('<')) {
        message = html_title(text);
        if (message.empty()) message = std::string(trim_unicode(status_text));
    } else if (const auto document = json::parse(body); document) {
        // The first non-blank string wins. An object under "/error" is no string and is passed
        // over: {"error":{"code":5},"message":"no quota"} gives "no quota". When none matches, the
        // message stays empty and the caller puts its own words there.
        for (std::string_view pointer : {"/error/message", "/error", "/message", "/detail"}) {
            const json::Value* value = value_at(*document, pointer);
            if (value && value->is_string() && !is_blank(value->as_string())) {
                message = std::string(trim_unicode(value->as_string()));
                break;
            }
        }
    } else {
        message = std::string(trim_unicode(text.substr(0, text.find('\n'))));
    }
    if (message.size() > kScrubbedMessageBytes) {
        // The byte limit may fall inside a character, so the last one counted is given up: of a
        // long ASCII message 4095 bytes stay.
        message.resize(utf8_offset_of_character(message, count_characters(message.substr(0, kScrubbedMessageBytes)) - 1));
    }
    // The scrub must see the message before the cut to 400 characters, which could leave a piece
    // of the key too short to be recognised. An empty function means no scrub at all.
    if (before_cut) {
        auto scrubbed = before_cut(message);
        if (!scrubbed) return std::nullopt;
        message = std::move(*scrubbed);
    }
    if (count_characters(message) > kErrorMessageChars) {
        message = message.substr(0, utf8_offset_of_character(message, kErrorMessageChars)) + "...";
    }
    return message;
}

}  // namespace

// With an empty scrub no path returns nothing, so the optional holds a value here.
std::string describe_http_failure(const HttpFailure& reply) { return *describe_http_failure(reply, MessageScrub()); }

std::optional<std::string> describe_http_failure(const HttpFailure& reply, const MessageScrub& before_cut) {
    std::string text = fmt::format("HTTP {}: ", reply.status);
    // A redirect is described without reading its body. The target goes in as received;
    // post_provider_json scrubs the finished text.
    if (reply.status >= 300 && reply.status < 400) {
        text += reply.location.empty()
                    ? "the provider redirected the request; redirects are not followed."
                    : fmt::format("the provider redirected the request to {}; redirects are not followed.", reply.location);
        return text + " Check the endpoint.";
    }
    const auto message = provider_error_message(reply.body, reply.status_text, reply.content_type, before_cut);
    if (!message) return std::nullopt;
    text += message->empty() ? std::string("the provider gave no error message.") : *message;
    if (reply.status == 429) {
        const std::string_view retry_after = reply.retry_after;
        // The empty case has to come first: an empty text has no character outside the digits
        // either and would pass for a number of seconds.
        if (retry_after.empty()) text += "\nThe provider limits the request rate; wait before asking again.";
        else if (retry_after.find_first_not_of("0123456789") == std::string_view::npos) {
            // Retry-After holds either seconds or a date. "30" is given in seconds, while a date
            // is quoted as sent by the branch below.
            text += fmt::format("\nThe provider limits the request rate; retry after {} seconds.", retry_after);
        } else {
            text += fmt::format("\nThe provider limits the request rate; retry after {}.", retry_after);
        }
    }
    return text;
}

std::string generate_content_url(std::string_view endpoint, std::string_view api_key, std::string_view model) {
    const std::string key = percent_encode(api_key);
    // Tested before the path, so an endpoint with a query of its own is kept as written and the
    // key follows as one more parameter.
    if (endpoint.find('?') != std::string_view::npos) {
        return api_key.empty() ? std::string(endpoint) : fmt::format("{}&key={}", endpoint, key);
    }
    std::string_view root = endpoint;
    while (root.ends_with('/')) root.remove_suffix(1);
    // The slashes are stripped for this test and for the service root; a full generateContent
    // endpoint goes out as given.
    if (root.ends_with("generateContent")) {
        return api_key.empty() ? std::string(endpoint) : fmt::format("{}?key={}", endpoint, key);
    }
    // A model "m" becomes "models/m", while "tuned/m" already names its collection and is used as
    // it is.
    const std::string path = model.find('/') != std::string_view::npos ? std::string(model) : fmt::format("models/{}", model);
    std::string url = fmt::format("{}/v1beta/{}:generateContent", root, path);
    if (!api_key.empty()) url += fmt::format("?key={}", key);
    return url;
}

std::expected<void, std::string> check_key_transport(std::string_view endpoint, std::string_view api_key) {
    if (api_key.empty()) return {};
    const EndpointParts parts = split_endpoint(trim_unicode(endpoint));
    // An endpoint without a scheme passes, because post_provider_json makes https the default
    // protocol. The two must change together.
    if (parts.scheme != "http" || is_loopback_host(parts.host)) return {};
    return std::unexpected(fmt::format("Refusing to send an API key over plain HTTP to {}. Use https://.", parts.host));
}

// Blocks the calling thread until the transfer ends, fails or is stopped. libcurl is given
// pointers into the post, the flag and local variables, so all of them have to stay in place until
// the handle is removed.
std::expected<std::string, std::string> post_provider_json(const ProviderPost& post, const std::atomic<bool>& cancel,
                                                           const TransportLimits& limits) {
    if (cancel.load()) return std::unexpected(std::string(kRequestCanceled));
    if (auto allowed = check_key_transport(post.endpoint, post.api_key); !allowed) {
        return std::unexpected(allowed.error());
    }
    const auto library = curl_library();
    if (!library) return std::unexpected(fmt::format("Failed to start AI request: {}", library.error()));
    const CurlLibrary& lib = **library;
    std::unique_ptr<CURL, void (*)(CURL*)> easy(lib.easy_init(), lib.easy_cleanup);
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(lib.multi_init(), lib.multi_cleanup);
    if (!easy || !multi) return std::unexpected(std::string("Failed to start AI request: the HTTP client could not be set up."));
    CURL* c = easy.get();

    // Gemini takes its key in the URL, so the header branches below add none for it.
    const std::string url = post.provider == AiProvider::Gemini
                                ? generate_content_url(post.endpoint, post.api_key, post.model)
                                : post.endpoint;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib.slist_free_all);
    // slist_append returns the head of the list it extended. The pointer is released first, since
    // a plain reset would free the very list that was just extended.
    const auto add_header = [&](const std::string& line) { headers.reset(lib.slist_append(headers.release(), line.c_str())); };
    add_header("Content-Type: application/json");
    // An empty value removes the header that libcurl may add to larger bodies, which would make it
    // wait for a "100 Continue" before sending.
    add_header("Expect:");
    if (post.provider == AiProvider::Claude) {
        if (!post.api_key.empty()) add_header("x-api-key: " + post.api_key);
        add_header("anthropic-version: 2023-06-01");
    } else if (post.provider != AiProvider::Gemini && !post.api_key.empty()) {
        add_header("Authorization: Bearer " + post.api_key);
    }
    if (!headers) return std::unexpected(std::string("Failed to start AI request: the request headers could not be built."));

    // Starts out empty, so that a failure for which libcurl writes no detail can be told apart and
    // gets the general text of its code.
    char error_buffer[CURL_ERROR_SIZE] = {};
    Reply reply;
    reply.limit = limits.max_reply_bytes;
    // 0 means no limit to libcurl: a local model may take as long as it needs, and the stop flag
    // remains the way to end it.
    const long time_limit = post.provider == AiProvider::Local ? 0L : static_cast<long>(limits.hosted_time_limit.count());
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    lib.easy_setopt(c, CURLOPT_URL, url.c_str());
    lib.easy_setopt(c, CURLOPT_DEFAULT_PROTOCOL, "https");
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as a plain 3xx status, so the key and the prompt are not passed on to
    // another host.
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.extra_ca_file.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, limits.extra_ca_file.c_str());
    // Keeps libcurl from using signals for its timeouts, since they act on the whole process and
    // not on this thread alone.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_TIMEOUT, time_limit);
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib.easy_setopt(c, CURLOPT_POST, 1L);
    // The size is given outright so that libcurl does not measure the body up to its first null
    // byte. The body itself is not copied by CURLOPT_POSTFIELDS.
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, post.body.data());
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_reply);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    // libcurl calls the progress function only when this option is 0; without it a stop would be
    // seen only between the steps of the loop.
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_stop_flag);
    lib.easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
    lib.easy_setopt(c, CURLOPT_USERAGENT, "Narvo");

    if (lib.multi_add_handle(multi.get(), c) != CURLM_OK) {
        return std::unexpected(std::string("Failed to start AI request: the HTTP client could not be set up."));
    }
    CURLcode code = CURLE_OK;
    for (;;) {
        // Setting the code that the callback would cause lets both ways of stopping end in the
        // same branch after the loop.
        if (cancel.load()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (const CURLMcode step = lib.multi_perform(multi.get(), &running); step != CURLM_OK) {
            lib.multi_remove_handle(multi.get(), c);
            return std::unexpected(fmt::format("Failed while waiting for curl: {}", lib.multi_strerror(step)));
        }
        if (running == 0) {
            int remaining = 0;
            // The result has to be read before the handle is removed, as libcurl's messages do not
            // outlive that.
            while (const CURLMsg* message = lib.multi_info_read(multi.get(), &remaining)) {
                if (message->msg == CURLMSG_DONE) code = message->data.result;
            }
            break;
        }
        int ready = 0;
        // Returns as soon as the connection has something to do, and after the poll interval at
        // the latest, which bounds how long a stop goes unseen in this wait.
        lib.multi_poll(multi.get(), nullptr, 0, static_cast<int>(limits.poll_interval.count()), &ready);
    }
    lib.multi_remove_handle(multi.get(), c);
    // The order matters: an oversized reply also leaves a libcurl error code and would otherwise
    // be reported as a failed call.
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string(kRequestCanceled));
    if (reply.too_large) return std::unexpected(std::string("The AI reply exceeded 8 MiB."));
    if (code != CURLE_OK) {
        return std::unexpected(curl_failure(code, error_buffer[0] ? error_buffer : lib.easy_strerror(code), post));
    }
    long status = 0;
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string body = utf8_lossy(reply.body);
    // The local server answers 503 while it loads its model: the worker waits on that reply.
    const bool local_loading = post.provider == AiProvider::Local && status == 503;
    // libcurl reports 0 when no response code was received; this is not treated as an HTTP
    // failure.
    if (status != 0 && (status < 200 || status > 299) && !local_loading) {
        // The scrub reads only what is shown: the first 4 KiB of the
        // provider's message before it is cut, then the whole error text
        // (the status, the cut message, the wait, the redirect's target);
        // never the whole body.
        const std::string status_text = utf8_lossy(reply.status_text);
        // HttpFailure holds only views, so the decoded copies are named variables that live
        // through the call below.
        const std::string retry_after = utf8_lossy(reply.retry_after);
        const std::string location = utf8_lossy(reply.location);
        const ScrubWatch watch{&cancel, limits.on_scrub_pass};
        const auto scrub = [&](std::string_view text) { return scrub_key_unless_stopped(text, post.api_key, watch); };
        const auto described =
            describe_http_failure(HttpFailure{status, status_text, body, retry_after, location, reply.content_type}, scrub);
        // The second scrub covers what the first did not see, such as the redirect's target and
        // the Retry-After text. Nothing from either one means that the stop flag was set
        // meanwhile.
        auto shown = described ? scrub(*described) : std::nullopt;
        if (!shown) return std::unexpected(std::string(kRequestCanceled));
        return std::unexpected(std::move(*shown));
    }
    // A byte-order mark is no part of the JSON that follows it.
    if (body.starts_with(kUtf8ByteOrderMark)) body.erase(0, kUtf8ByteOrderMark.size());
    return body;
}

}  // namespace narvo
