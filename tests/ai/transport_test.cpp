/*
 * Runs post_provider_json against a real loopback service and checks both sides of the exchange:
 * what the service recorded and what the caller got back. A test scripts a reply under the number
 * the next request will have, posts, then reads the result or the recorded request. That numbering
 * is the shared state to watch, since one request more or less shifts every later reply. The
 * cancel flag is shared too and has to be cleared before a further call can succeed. Two pure
 * functions, check_key_transport and generate_content_url, are also checked from tables without
 * any network.
 */
#include "ai/transport.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ai/provider_service.hpp"
#include "ai/turn_records.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Each test gets its own folder, service and cancel flag, so request numbers start at 1 in every
// test.
class TransportTest : public ::testing::Test {
protected:
    // The service's certificate is made for the test and no system store knows it; without it as
    // an extra CA, each HTTPS call would end with curl's exit code 60.
    TransportLimits limits() const {
        TransportLimits limits;
        limits.extra_ca_file = service_.certificate().string();
        return limits;
    }
    // An expected value holds the reply body and an unexpected one the error text. Tests that need
    // other limits call post_provider_json directly.
    std::expected<std::string, std::string> post(AiProvider provider, const std::string& endpoint,
                                                 const std::string& key, const std::string& body,
                                                 const std::string& model = "m1") {
        return post_provider_json(ProviderPost{provider, endpoint, key, body, model}, cancel_, limits());
    }
    // A header that was not sent reads as null through the static value, so callers can chain
    // is_null(). The result may point into request, so a temporary request is good only within the
    // same expression. The request must have been recorded, because the "headers" lookup is
    // dereferenced unchecked.
    const json::Value& header(const json::Value& request, std::string_view name) {
        static const json::Value none;
        const json::Value* value = request.find("headers")->find(name);
        return value ? *value : none;
    }

    // dir_ has to stay above service_: members are initialized in the order of declaration, and
    // the service is started in dir_'s path. On the way out the service is killed before dir_ is
    // destroyed.
    testing::TempDir dir_;
    test::ProviderService service_{dir_.path()};
    std::atomic<bool> cancel_{false};
};

TEST_F(TransportTest, EachProviderShapePutsTheKeyInItsPlaceAndSendsTheBodyByteForByte) {
    const std::string body = "{\"messages\":[{\"role\":\"user\",\"content\":\"Gr\xc3\xbc\xc3\x9f \\u00e9\"}]}";
    for (int n = 1; n <= 6; ++n) service_.answer(n, "{\"ok\":" + std::to_string(n) + "}");

    // The assert stops the test if nothing was sent, since the lines below dereference fields of
    // the recorded request.
    ASSERT_EQ(post(AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", "sk-1", body), "{\"ok\":1}");
    json::Value request = service_.request(1);
    EXPECT_EQ(request.find("path")->as_string(), "/v1/chat/completions");
    // Each byte sent becomes one latin-1 character, which takes two bytes in UTF-8 from 0x80 up:
    // c3 bc is recorded as c3 83 c2 bc. The six characters of the escape stay as they were.
    EXPECT_EQ(request.find("body")->as_string(), std::string("{\"messages\":[{\"role\":\"user\",\"content\":\"Gr\xc3\x83\xc2\xbc\xc3\x83\xc2\x9f \\u00e9\"}]}"))
        << "the service records the bytes as latin-1";
    EXPECT_EQ(header(request, "authorization"), json::Value("Bearer sk-1"));
    EXPECT_EQ(header(request, "content-type"), json::Value("application/json"));

    ASSERT_TRUE(post(AiProvider::Local, service_.base() + "/v1/chat/completions", "", body).has_value());
    EXPECT_TRUE(header(service_.request(2), "authorization").is_null());

    ASSERT_TRUE(post(AiProvider::Claude, service_.base() + "/v1/messages", "ck-2", body).has_value());
    request = service_.request(3);
    EXPECT_EQ(header(request, "x-api-key"), json::Value("ck-2"));
    EXPECT_EQ(header(request, "anthropic-version"), json::Value("2023-06-01"));
    EXPECT_TRUE(header(request, "authorization").is_null());

    // Without a key the key header is left out rather than sent empty, while the version header
    // still goes.
    ASSERT_TRUE(post(AiProvider::Claude, service_.base() + "/v1/messages", "", body).has_value());
    EXPECT_TRUE(header(service_.request(4), "x-api-key").is_null());
    EXPECT_EQ(header(service_.request(4), "anthropic-version"), json::Value("2023-06-01"));

    // Gemini's key travels in the URL, so it must be percent-encoded: a raw "&" or "=" would split
    // the query, and a blank is not allowed in a URL. The slash at the end of the endpoint does
    // not double in the path.
    ASSERT_TRUE(post(AiProvider::Gemini, service_.base() + "/", "g k&=/", body, "gemini-x").has_value());
    request = service_.request(5);
    EXPECT_EQ(request.find("path")->as_string(), "/v1beta/models/gemini-x:generateContent");
    EXPECT_EQ(request.find("query")->as_string(), "key=g%20k%26%3D%2F");
    EXPECT_TRUE(header(request, "authorization").is_null());

    ASSERT_TRUE(post(AiProvider::Gemini, service_.base(), "", body, "gemini-x").has_value());
    EXPECT_EQ(service_.request(6).find("query")->as_string(), "");
}

TEST_F(TransportTest, EveryStatusGivesItsBodyAndInvalidUtf8IsReplaced) {
    // For the local server even a 503 comes back as a value, its body untouched, so the caller can
    // read the "Loading model" reply. The hosted and Custom providers in the next test turn such a
    // status into an error.
    service_.script(1, R"({"status": 503, "body": "{\"error\":{\"code\":503,\"message\":\"Loading model\"}}"})");
    EXPECT_EQ(post(AiProvider::Local, service_.base() + "/v1/chat/completions", "", "{}"),
              "{\"error\":{\"code\":503,\"message\":\"Loading model\"}}");
    service_.script(2, R"({"status": 200, "body_hex": "61ff62c3"})");
    // ff can never occur in UTF-8 and the final c3 lacks its second byte, so each becomes U+FFFD,
    // the bytes ef bf bd. The literal is split before "b" because b is a hex digit and would
    // otherwise be read as part of the \xbd escape.
    EXPECT_EQ(post(AiProvider::Local, service_.base() + "/v1/chat/completions", "", "{}"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

// Error replies as the public services send them: the status and the
// provider's own message are named, the key scrubbed even when the service
// echoes it, a 429's wait and a redirect's target given.
TEST_F(TransportTest, AnErrorReplyNamesItsStatusAndTheProvidersMessage) {
    const std::string key = "sk-live-9f8e7d";
    struct Case {
        AiProvider provider;
        std::string reply;
        std::string error;
    };
    // For the cut message, é and 400 x make 401 characters, so é and 399 x stay before the dots. A
    // cut by bytes would keep one x fewer, since é takes two bytes.
    const std::vector<Case> cases{
        {AiProvider::ChatGpt,
         R"({"status": 401, "body": "{\"error\":{\"message\":\"Incorrect API key provided: sk-live-9f8e7d.\",\"type\":\"invalid_request_error\",\"code\":\"invalid_api_key\"}}"})",
         "HTTP 401: Incorrect API key provided: ***."},
        {AiProvider::Claude,
         R"({"status": 429, "headers": {"Retry-After": "17"}, "body": "{\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":\"Number of requests has exceeded your rate limit.\"}}"})",
         "HTTP 429: Number of requests has exceeded your rate limit.\nThe provider limits the request rate; retry after 17 seconds."},
        {AiProvider::Gemini,
         R"({"status": 500, "body": "{\"error\":{\"code\":500,\"message\":\"Internal error encountered.\",\"status\":\"INTERNAL\"}}"})",
         "HTTP 500: Internal error encountered."},
        // A page of markup is named by its title, else by the status line's text; never by its markup.
        {AiProvider::Custom, R"({"status": 502, "body": "<html><body>Bad Gateway</body></html>"})", "HTTP 502: Bad Gateway"},
        {AiProvider::Custom,
         R"({"status": 500, "body": "<!DOCTYPE html>\n<html><head><TITLE>\n  Upstream &amp; proxy\n  error</TITLE></head><body><h1>500</h1></body></html>"})",
         "HTTP 500: Upstream & proxy error"},
        {AiProvider::Custom, R"({"status": 503, "reason": "Back Soon", "body": "<?xml version=\"1.0\"?><Error>down</Error>"})",
         "HTTP 503: Back Soon"},
        {AiProvider::Custom, R"({"status": 503, "body": ""})", "HTTP 503: the provider gave no error message."},
        // A page that begins with a byte-order mark, or is sent as text/html whatever it begins with, is a page too.
        {AiProvider::Custom,
         R"({"status": 502, "reason": "Bad Gateway", "headers": {"Content-Type": "text/html; charset=utf-8"}, "body_hex": "efbbbf3c21444f43545950452068746d6c3e3c68746d6c3e3c626f64793e3c68313e3530323c2f68313e3c2f626f64793e3c2f68746d6c3e"})",
         "HTTP 502: Bad Gateway"},
        {AiProvider::Custom,
         R"({"status": 502, "body_hex": "efbbbf3c68746d6c3e3c686561643e3c7469746c653e4761746577617920646f776e3c2f7469746c653e3c2f686561643e3c2f68746d6c3e"})",
         "HTTP 502: Gateway down"},
        {AiProvider::Custom,
         R"({"status": 503, "reason": "Service Unavailable", "headers": {"Content-Type": "TEXT/HTML"}, "body": "Down for <b>maintenance</b>"})",
         "HTTP 503: Service Unavailable"},
        // A message longer than 400 characters is cut there, counted in characters.
        {AiProvider::Custom, R"({"status": 500, "body": "\u00e9)" + std::string(400, 'x') + R"("})",
         "HTTP 500: \u00e9" + std::string(399, 'x') + "..."},
        {AiProvider::ChatGpt, R"({"status": 302, "headers": {"Location": "https://login.example/?next=sk-live-9f8e7d"}, "body": ""})",
         "HTTP 302: the provider redirected the request to https://login.example/?next=***; redirects are not followed. "
         "Check the endpoint."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // One post per case keeps n equal to the request number, so each case meets its own reply.
        service_.script(++n, c.reply);
        const auto result = post(c.provider, service_.base() + "/v1/chat/completions", key, "{}");
        ASSERT_FALSE(result.has_value()) << c.reply;
        EXPECT_EQ(result.error(), c.error);
    }
    // A second attempt at the same service would raise this count as well.
    EXPECT_EQ(service_.request_count(), n) << "a redirect is not followed";
}

// A service that echoes the key re-encoded: in a redirect's query with
// lower-case escapes, lower-cased in a message, JSON-escaped in a body that
// is not JSON, in the status line, in a page's title. Each error names the
// status and holds the key in no spelling.
TEST_F(TransportTest, TheKeyIsTakenOutOfEveryEchoInEverySpelling) {
    // The key has both letter cases and the characters / + & =, which percent, JSON or HTML
    // escaping can rewrite, so the echoes below really differ from the key as typed.
    const std::string key = "sk-Live/9f+E&d=Q";
    struct Case {
        std::string reply;
        std::string error;
    };
    // Only the key itself may go: the redirect keeps "&next=1" after the stars. Of the plain-text
    // body only the first line is shown, so "more" is missing from the expected error.
    const std::vector<Case> cases{
        {R"({"status": 302, "headers": {"Location": "https://login.example/v1beta?key=sk-Live%2f9f%2bE%26d%3dQ&next=1"}, "body": ""})",
         "HTTP 302: the provider redirected the request to https://login.example/v1beta?key=***&next=1; redirects are not "
         "followed. Check the endpoint."},
        {R"({"status": 401, "body": "{\"error\":{\"message\":\"API key not valid: sk-live/9f+e&d=q\"}}"})",
         "HTTP 401: API key not valid: ***"},
        {R"({"status": 400, "body": "{\"error\":{\"message\":\"bad key SK-LIVE/9F+E&D=Q.\"}}"})", "HTTP 400: bad key ***."},
        {R"({"status": 500, "body": "upstream said {\"key\":\"sk-Live\\/9f+E&d=Q\"}\nmore"})",
         "HTTP 500: upstream said {\"key\":\"***\"}"},
        {R"({"status": 500, "reason": "Key sk-live%2F9F%2be%26D%3dq refused", "body": "<html><body>no</body></html>"})",
         "HTTP 500: Key *** refused"},
        {R"({"status": 403, "body": "<html><title>Forbidden: sk-Live&#47;9f+E&amp;d=Q</title></html>"})",
         "HTTP 403: Forbidden: ***"},
    };
    int n = 0;
    for (const Case& c : cases) {
        service_.script(++n, c.reply);
        // As a Gemini request this carries the key in the URL's query, the place the redirect case
        // echoes it from.
        const auto result = post(AiProvider::Gemini, service_.base(), key, "{}", "gemini-x");
        ASSERT_FALSE(result.has_value()) << c.reply;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(service_.request(1).find("query")->as_string(), "key=sk-Live%2F9f%2BE%26d%3DQ") << "the key as sent";
}

TEST_F(TransportTest, FailuresCarryCurlsExitCodeAndNeverTheKey) {
    const std::string key = "secret-key-123";
    TransportLimits untrusted;  // the system's certificates only
    auto result = post_provider_json(ProviderPost{AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", key, "{}", "m"},
                                     cancel_, untrusted);
    ASSERT_FALSE(result.has_value());
    // Exit code 60 is curl's failure to verify the peer's certificate, here because the extra CA
    // is not given.
    EXPECT_TRUE(result.error().starts_with("curl failed: exit code: 60\ncurl: (60) ")) << result.error();

    struct Case {
        std::string endpoint;
        std::string prefix;
    };
    // Curl's codes are 7 for a failed connection, 3 for a malformed URL, here the blank in the
    // path, and 1 for an unsupported protocol.
    const std::vector<Case> cases{
        {"https://127.0.0.1:1/v1/models", "curl failed: exit code: 7\n"},
        {"https://127.0.0.1:1/a path", "curl failed: exit code: 3\n"},
        {"ftp://127.0.0.1:1/x", "curl failed: exit code: 1\n"},
    };
    for (const Case& c : cases) {
        // Gemini carries the key in the URL and ChatGpt in a header, so both ways are checked for
        // a key leaking into curl's message.
        for (AiProvider provider : {AiProvider::Gemini, AiProvider::ChatGpt}) {
            result = post(provider, c.endpoint, key, "{}");
            ASSERT_FALSE(result.has_value()) << c.endpoint;
            EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
            EXPECT_EQ(result.error().find(key), std::string::npos) << result.error();
        }
    }
    // Still number 1: the calls above failed at the certificate or went to port 1, so none of them
    // sent this service a request.
    service_.script(1, R"({"action": "reset"})");
    TransportLimits short_limit = limits();
    short_limit.hosted_time_limit = std::chrono::seconds(10);
    result = post_provider_json(ProviderPost{AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", "", "{}", "m"},
                                cancel_, short_limit);
    ASSERT_FALSE(result.has_value());
    // A broken connection can surface under more than one curl code, so the number is left open.
    EXPECT_TRUE(result.error().starts_with("curl failed: exit code: ")) << result.error();
}

// A hosted provider's transfer ends at its time limit; the local server's, which may take long to think, has none.
TEST_F(TransportTest, OnlyAHostedProvidersRequestHasATimeLimit) {
    service_.script(1, R"({"status": 200, "body": "{\"late\":1}", "delay": 2})");  // and every later request
    TransportLimits short_limit = limits();
    // The limit of 1 second is below the scripted delay of 2, so the hosted call ends with curl's
    // timeout code 28. The local call gets the same limits and still waits for the reply.
    short_limit.hosted_time_limit = std::chrono::seconds(1);
    const std::string endpoint = service_.base() + "/v1/chat/completions";
    const auto hosted = post_provider_json(ProviderPost{AiProvider::ChatGpt, endpoint, "", "{}", "m"}, cancel_, short_limit);
    ASSERT_FALSE(hosted.has_value());
    EXPECT_TRUE(hosted.error().starts_with("curl failed: exit code: 28\n")) << hosted.error();
    const auto local = post_provider_json(ProviderPost{AiProvider::Local, endpoint, "", "{}", "m"}, cancel_, short_limit);
    EXPECT_EQ(local, "{\"late\":1}");
}

TEST_F(TransportTest, AKeyGoesOverPlainHttpToLoopbackHostsOnly) {
    // The second service has a subfolder of its own, so its numbered scripts and records do not
    // mix with those of service_.
    test::ProviderService plain(dir_.path() / "plain", test::ProviderService::Scheme::Http);
    plain.answer(1, "{}");
    EXPECT_EQ(post(AiProvider::Custom, plain.base() + "/v1/chat/completions", "k", "{}"), "{}");
    EXPECT_EQ(plain.request_count(), 1);

    struct Case {
        std::string endpoint;
        std::string key;
        // Empty means that the key may be sent.
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        {"http://example.com/v1", "k", "Refusing to send an API key over plain HTTP to example.com. Use https://."},
        {"HTTP://User@Example.COM:80/v1", "k", "Refusing to send an API key over plain HTTP to example.com. Use https://."},
        {"http://[2001:db8::1]:8080/v1", "k", "Refusing to send an API key over plain HTTP to 2001:db8::1. Use https://."},
        {"http://127.0.0.1.example.com/", "k", "Refusing to send an API key over plain HTTP to 127.0.0.1.example.com. Use https://."},
        {"http://localhost:1234/v1", "k", std::nullopt},
        {"http://127.5.6.7/v1", "k", std::nullopt},
        {"http://[::1]:99/v1", "k", std::nullopt},
        {"http://example.com/v1", "", std::nullopt},
        {"https://example.com/v1", "k", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto checked = check_key_transport(c.endpoint, c.key);
        if (c.refusal) {
            ASSERT_FALSE(checked.has_value()) << c.endpoint;
            EXPECT_EQ(checked.error(), *c.refusal);
        } else {
            EXPECT_TRUE(checked.has_value()) << c.endpoint;
        }
    }
    // The same text comes back from the full call instead of a curl error, so posting applies the
    // check itself.
    const auto refused = post(AiProvider::Custom, "http://example.com/v1", "k", "{}");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Refusing to send an API key over plain HTTP to example.com. Use https://.");
}

TEST_F(TransportTest, AStopEndsAStalledCallAtOnceAndAHugeReplyIsDiscarded) {
    // A flag set before the call must keep the request from leaving at all, hence the count of 0.
    cancel_ = true;
    EXPECT_EQ(post(AiProvider::Local, service_.base() + "/v1/chat/completions", "", "{}"),
              std::unexpected(std::string(kRequestCanceled)));
    EXPECT_EQ(service_.request_count(), 0);
    cancel_ = false;

    // The stop comes once the service holds the request (the local server has
    // no time limit, so a stop is the only way out of its stall).
    service_.script(1, R"({"action": "stall", "seconds": 20})");
    std::thread stopper([&] {
        // The deadline keeps the thread from looping for good if the request never arrives; the
        // flag is set in either case, which also releases the main thread.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (service_.request_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        cancel_ = true;
    });
    EXPECT_EQ(post(AiProvider::Local, service_.base() + "/v1/chat/completions", "", "{}"),
              std::unexpected(std::string(kRequestCanceled)));
    // Checked before anything else can take time: the marker appears once the 20 seconds have run,
    // so its absence shows that the call returned early.
    EXPECT_FALSE(service_.stall_ended(1)) << "the call ended with the stop, not with the stall";
    // The join comes before cancel_ is cleared, or the thread could set the flag again during the
    // next call. Keep to EXPECT between the thread's start and here: an ASSERT that returned early
    // would destroy a joinable thread, which terminates the program.
    stopper.join();
    EXPECT_EQ(service_.request_count(), 1);
    cancel_ = false;

    // 9437184 bytes are 9 MiB, one more than the limit.
    service_.script(2, R"({"action": "huge", "bytes": 9437184})");
    EXPECT_EQ(post(AiProvider::Local, service_.base() + "/v1/chat/completions", "", "{}"),
              std::unexpected(std::string("The AI reply exceeded 8 MiB.")));
}

// An 8 MiB error body percent-encoded twenty times over, the key deep inside:
// the scrub decodes only what the error shows (a few hundred bytes a pass,
// never the body) and gives up at the first pass after a stop.
TEST_F(TransportTest, TheScrubOfAHeavyErrorBodyReadsOnlyWhatIsShownAndStops) {
    const std::string key = "sk-Live/9f+E&d=Q7x2Kp4Wz8M";
    std::string deep = "x";  // percent-encodes to "%25...78"
    // The first round turns "x" into "%78", and each later one only rewrites the single percent
    // sign: "%2578", then "%252578". Two characters are added per round, so after 20 rounds the
    // piece is 1 + 2 * 20 = 41 characters long.
    for (int depth = 0; depth < 20; ++depth) {
        std::string encoded;
        for (const char c : deep) encoded += c == 'x' ? std::string("%78") : c == '%' ? std::string("%25") : std::string(1, c);
        deep = std::move(encoded);
    }
    // The filling stops at 8 MiB or just below, because a larger body would be rejected for its
    // size and never reach the scrub.
    std::string body = "key " + key + " " ;
    while (body.size() + deep.size() <= (std::size_t{8} << 20)) body += deep;
    ASSERT_LE(body.size(), std::size_t{8} << 20);
    json::Value reply = json::Value::object();
    reply.set("status", json::Value(std::uint64_t{500}));
    reply.set("body", json::Value(body));
    service_.script(1, json::write_compact(reply));

    std::vector<std::size_t> passes;
    TransportLimits watched = limits();
    // The hook is told the number of bytes each pass is given, which makes the work of the scrub
    // visible from outside.
    watched.on_scrub_pass = [&](std::size_t bytes) { passes.push_back(bytes); };
    const auto shown = post_provider_json(ProviderPost{AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", key, "{}", "m"},
                                          cancel_, watched);
    ASSERT_FALSE(shown.has_value());
    // The "%25" after the stars shows that the text is searched in decoded form but shown as it
    // was received.
    EXPECT_TRUE(shown.error().starts_with("HTTP 500: key *** %25")) << shown.error().substr(0, 80);
    EXPECT_TRUE(shown.error().ends_with("...")) << "the message is cut";
    ASSERT_FALSE(passes.empty());
    // The bound is 4096 bytes against a body of about 8 MiB, so a pass over the whole body fails
    // here.
    for (const std::size_t bytes : passes) EXPECT_LE(bytes, std::size_t{4096}) << "a pass was handed more than is shown";

    passes.clear();
    watched.on_scrub_pass = [&](std::size_t bytes) {
        passes.push_back(bytes);
        cancel_ = true;  // the stop comes while the first pass runs
    };
    // This is request 2, which is answered with the reply scripted for request 1. The result is
    // the plain cancel text, not a half-scrubbed message.
    EXPECT_EQ(post_provider_json(ProviderPost{AiProvider::ChatGpt, service_.base() + "/v1/chat/completions", key, "{}", "m"},
                                 cancel_, watched),
              std::unexpected(std::string(kRequestCanceled)));
    EXPECT_EQ(passes.size(), 1u) << "the scrub went on after the stop";
}

TEST(GenerateContentUrl, FollowsTheEndpointsForm) {
    struct Case {
        std::string endpoint, key, model, url;
    };
    // Slashes at the end of a bare endpoint are dropped, and a model that has a slash, such as
    // "tuned/x", is not put under "models/". An endpoint that already names :generateContent is
    // kept as written, even with slashes behind it, and the key joins with "&" if there is a
    // query, else with "?". An empty key adds nothing.
    const std::vector<Case> cases{
        {"https://g.example/", "K", "gem", "https://g.example/v1beta/models/gem:generateContent?key=K"},
        {"https://g.example///", "K", "tuned/x", "https://g.example/v1beta/tuned/x:generateContent?key=K"},
        {"https://g.example/v1beta/models/gem:generateContent?alt=sse", "K", "gem",
         "https://g.example/v1beta/models/gem:generateContent?alt=sse&key=K"},
        {"https://g.example/v1beta/models/gem:generateContent//", "K", "gem",
         "https://g.example/v1beta/models/gem:generateContent//?key=K"},
        {"https://g.example", "", "gem", "https://g.example/v1beta/models/gem:generateContent"},
        {"https://g.example/x:generateContent", "", "gem", "https://g.example/x:generateContent"},
        {"https://g.example", "a+b/c?", "gem", "https://g.example/v1beta/models/gem:generateContent?key=a%2Bb%2Fc%3F"},
    };
    for (const Case& c : cases) EXPECT_EQ(generate_content_url(c.endpoint, c.key, c.model), c.url) << c.endpoint;
}

}  // namespace
}  // namespace narvo
