// The AI client's own costs: one provider call over loopback HTTP (an
// in-process mock that answers at once), a whole turn over a million frames
// and a 500-message DBC (router, analysis start, two planner rounds with
// commands, a final planner reply and the finalizer), the final-answer body
// for 12,000 characters of evidence, the stop of a stalled call, the key
// derivation and the readiness check of the local server's port. The time
// the mock spends is reported beside each total, so the overhead shows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "ai/credentials.hpp"
#include "ai/host.hpp"
#include "ai/local_server.hpp"
#include "ai/tool_loop/final_answer.hpp"
#include "ai/transport.hpp"
#include "ai/turn.hpp"
#include "command/context.hpp"
#include "dbc/database.hpp"
#include "platform/child_process.hpp"
#include "platform/config_paths.hpp"
#include "platform/process_info.hpp"

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;

// Builds a reply body with a single choice, its message holding the content and its finish_reason
// set to stop. Going through json::Value escapes quotes and line breaks in the content, so the
// body stays valid JSON.
std::string chat_reply(std::string_view content) {
    json::Value message = json::Value::object();
    message.set("content", json::Value(content));
    json::Value choice = json::Value::object();
    choice.set("message", std::move(message));
    choice.set("finish_reason", json::Value("stop"));
    json::Value choices = json::Value::array();
    choices.push(std::move(choice));
    json::Value reply = json::Value::object();
    reply.set("choices", std::move(choices));
    return json::write_compact(reply);
}

// A certificate for 127.0.0.1 made by openssl for the HTTPS mock.
struct TestCertificate {
    // The process id in the name keeps two runs at the same time out of each other's folder. The
    // folder must be declared before the two paths, as their initializers read it.
    std::filesystem::path folder = platform::temp_dir() / fmt::format("narvo_ai_bench_{}", ::getpid());
    std::filesystem::path cert = folder / "cert.pem";
    std::filesystem::path key = folder / "key.pem";
    TestCertificate() {
        std::filesystem::create_directories(folder);
        // -nodes leaves the key without a passphrase, so the mock can load it unattended. The
        // subjectAltName entry is needed because the endpoint names an IP address, which TLS
        // clients match against IP entries.
        const std::vector<std::string> argv{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                            cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                            "subjectAltName=IP:127.0.0.1"};
        // Waits for openssl to end, as the mock's constructor reads both files right after this
        // one returns.
        if (auto child = platform::spawn_process(argv)) (void)child->wait();
    }
    ~TestCertificate() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// A loopback HTTP (or, given a certificate, HTTPS) service in this process:
// one connection at a time, each request answered with the next reply of a
// cycle, or held open while `stall`.
class MockProvider {
public:
    // Without a certificate tls_ stays null, and that null is what selects plain HTTP everywhere
    // else in the class. The certificate files are read only here.
    explicit MockProvider(std::vector<std::string> replies, const TestCertificate* certificate = nullptr)
        : replies_(std::move(replies)) {
        if (certificate) {
            tls_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(tls_, certificate->cert.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(tls_, certificate->key.c_str(), SSL_FILETYPE_PEM);
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for any free one, and getsockname below reads back which
        // it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last: serve() reads tls_ and listener_ without a lock, so both must be final by
        // now. Clients that connect before the first accept wait in the listen backlog.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. done_ is set first, so that when the shutdown wakes the blocked accept
    // with an error, serve() leaves its loop instead of trying again. The TLS context is freed
    // only after the join, as the thread makes its connections from it.
    ~MockProvider() {
        done_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        if (tls_) SSL_CTX_free(tls_);
    }
    std::string endpoint() const {
        return fmt::format("{}://127.0.0.1:{}/v1/chat/completions", tls_ ? "https" : "http", port_);
    }
    std::uint16_t port() const { return port_; }
    // The sum over all answered requests since construction; stalled ones add nothing. Callers
    // divide it by their iteration count, which works because each benchmark run makes its own
    // mock.
    std::chrono::nanoseconds time_inside() const { return std::chrono::nanoseconds(inside_ns_.load()); }
    // Looked at once per connection, after the request has been read, so it must be set before the
    // call it is meant to hold.
    std::atomic<bool> stall{false};

private:
    void serve() {
        while (!done_) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            // Goes back to the loop condition, which is how the failed accept during destruction
            // ends the thread.
            if (connection < 0) continue;
            SSL* tls = nullptr;
            if (tls_) {
                tls = SSL_new(tls_);
                SSL_set_fd(tls, connection);
                // A client that breaks off the handshake costs only its own connection; the
                // service goes on to the next and no reply of the cycle is used up.
                if (SSL_accept(tls) != 1) {
                    SSL_free(tls);
                    ::close(connection);
                    continue;
                }
            }
            // These two lambdas hide whether the connection is TLS, so the code below is the same
            // for both. A result of zero or less means end or error in either case.
            const auto receive = [&](char* into, std::size_t size) -> ssize_t {
                return tls ? SSL_read(tls, into, static_cast<int>(size)) : ::read(connection, into, size);
            };
            const auto send = [&](const std::string& bytes) {
                if (tls) SSL_write(tls, bytes.data(), static_cast<int>(bytes.size()));
                else (void)::write(connection, bytes.data(), bytes.size());
            };
            std::string request;
            char buffer[65536];
            // npos stands for a length not known yet: it is larger than any request, so the loop
            // keeps reading until the head is complete.
            std::size_t expected = std::string::npos;
            Clock::time_point started{};
            while (request.size() < expected) {
                const ssize_t n = receive(buffer, sizeof buffer);
                if (n <= 0) break;
                // The clock starts at the first bytes received, so connecting and the TLS
                // handshake are not counted as the mock's time.
                if (request.empty()) started = Clock::now();
                request.append(buffer, static_cast<std::size_t>(n));
                const auto head_end = request.find("\r\n\r\n");
                if (expected == std::string::npos && head_end != std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    // The body starts 4 bytes after head_end, and 16 is the length of the searched
                    // header name with its colon and space. With head_end at 120 and a body of 15
                    // bytes, the request is complete at 139. The search is case-sensitive and
                    // relies on the client sending this header.
                    expected = head_end + 4 + std::stoul(request.substr(at + 16));
                }
            }
            if (stall) {
                // Discards input until the client closes its side. Only that frees this thread for
                // the next connection, or for the join in the destructor.
                while (receive(buffer, sizeof buffer) > 0) {
                }
            } else {
                // The cycle counts connections, not turns: with five replies, the sixth connection
                // gets the first one again.
                const std::string& body = replies_[next_++ % replies_.size()];
                const std::string reply = fmt::format(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    body.size(), body);
                send(reply);
                // Added once the reply is handed to the socket, so the figure covers reading the
                // rest of the request, building the reply and sending it.
                inside_ns_ += (Clock::now() - started).count();
            }
            if (tls) {
                SSL_shutdown(tls);
                SSL_free(tls);
            }
            ::close(connection);
        }
    }
    std::vector<std::string> replies_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Used by the serving thread alone, hence not atomic, unlike done_ and inside_ns_, which are
    // shared with the owner's thread.
    std::size_t next_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> inside_ns_{0};
    std::thread thread_;
};

// The window's part in a turn: frames and DBCs for the commands, the AI state and settings.
class BenchHost : public AiHost, public CommandHost {
public:
    AiAssistantState state;
    FrameList frames;
    DbcDatabaseMap dbcs;
    SignalStatsMap stats;
    SeenMessageSet seen;
    std::optional<LocalAiServer> slot;
    AiClientSettings settings;

    AiAssistantState& ai_state() override { return state; }
    // One object plays both roles, so commands started by a turn see the frames and DBCs held
    // here.
    CommandHost& command_host() override { return *this; }
    std::optional<LocalAiServer>& local_server_slot() override { return slot; }
    const AiClientSettings& client_settings() override { return settings; }
    void push_console_error(std::string_view) override {}
    // Nothing to wake: BM_WholeTurn pumps in a loop of its own.
    void request_repaint(std::chrono::milliseconds) override {}
    void save_ai_settings(const SavedAiSettings&) override {}

    CommandContext command_context() override { return CommandContext{frames, dbcs, stats, {}, seen, FrameFigures{frames.size(), 0}, false}; }
    ProjectFacts project_facts() override { return {}; }
    bool redact_frame_data() override { return false; }
    OutcomeReport apply_outcome(const CommandOutcome&) override { return {}; }
    std::optional<std::string> take_navigation_notice() override { return std::nullopt; }
};

// Each message is 8 bytes, filled by four unsigned 16-bit signals at start bits 0, 16, 32 and 48.
// Identifiers are written in decimal, as DBC requires, and run from 256; 500 messages end at 755.
std::string large_dbc(std::size_t messages) {
    std::string text = "VERSION \"\"\n\nBS_:\n\nBU_: ECU\n\n";
    for (std::size_t m = 0; m < messages; ++m) {
        text += fmt::format("BO_ {} Message{}: 8 ECU\n", 0x100 + m, m);
        for (int s = 0; s < 4; ++s) {
            text += fmt::format(" SG_ Signal{}_{} : {}|16@1+ (1,0) [0|65535] \"\" Vector__XXX\n", m, s, s * 16);
        }
        text += "\n";
    }
    return text;
}

void BM_ProviderCallPlainHttp(benchmark::State& bench) {
    MockProvider mock({chat_reply("ok")});
    std::atomic<bool> cancel{false};
    const ProviderPost post{AiProvider::Local, mock.endpoint(), "", R"({"messages":[]})", "m"};
    for (auto _ : bench) benchmark::DoNotOptimize(post_provider_json(post, cancel));
    const double inside_ms = std::chrono::duration<double, std::milli>(mock.time_inside()).count() /
                             static_cast<double>(bench.iterations());
    bench.counters["mock_ms_per_call"] = inside_ms;
}
BENCHMARK(BM_ProviderCallPlainHttp)->Unit(benchmark::kMillisecond);

// The certificate is declared before the mock and lives through all calls, as its destructor
// deletes the file that the limits name.
void BM_ProviderCallHttps(benchmark::State& bench) {
    const TestCertificate certificate;
    MockProvider mock({chat_reply("ok")}, &certificate);
    std::atomic<bool> cancel{false};
    TransportLimits limits;
    // The certificate is self-signed, so verification can succeed only if it is itself given as a
    // CA.
    limits.extra_ca_file = certificate.cert.string();
    const ProviderPost post{AiProvider::ChatGpt, mock.endpoint(), "sk-bench", R"({"messages":[]})", "m"};
    for (auto _ : bench) {
        const auto reply = post_provider_json(post, cancel, limits);
        // A refused handshake could return quickly and pass for a good time, so a failed call is
        // reported as an error.
        if (!reply) bench.SkipWithError(reply.error().c_str());
    }
    bench.counters["mock_ms_per_call"] = std::chrono::duration<double, std::milli>(mock.time_inside()).count() /
                                         static_cast<double>(bench.iterations());
}
BENCHMARK(BM_ProviderCallHttps)->Unit(benchmark::kMillisecond);

void BM_WholeTurn(benchmark::State& bench) {
    // The replies stand in the order the turn asks for them. As the mock cycles, a turn must make
    // exactly five calls for the next one to begin at the router reply again.
    MockProvider mock({chat_reply("<narvo_analysis_required/>"), chat_reply("@log.ids"),
                       chat_reply("@log_summary"), chat_reply(""), chat_reply("The log holds 500 identifiers.")});
    BenchHost host;
    const std::string dbc_text = large_dbc(500);
    host.dbcs[1] = std::make_shared<const DbcDatabase>(DbcDatabase(*parse_dbc_text(dbc_text), "bench.dbc", dbc_text));
    const std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint64_t i = 0; i < 1'000'000; ++i) {
        // Identifiers repeat every 500 frames and match the DBC on bus 1, giving 2,000 frames for
        // each message. At 100 us apart, the log spans about 100 seconds.
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(0x100 + i % 500), payload, 1);
        frame.timestamp_us = i * 100;
        // Must come before the push_back, which moves the frame away.
        host.seen.insert({frame.bus, frame.id});
        host.frames.push_back(std::move(frame));
    }
    host.state.provider = AiProvider::Custom;
    host.state.external_transfer_authorized = true;
    host.state.endpoint = mock.endpoint();
    host.state.model = "m";
    // A pump that processes a reply may run local commands; the others only poll.
    std::chrono::nanoseconds slowest_reply_pump{0}, slowest_poll_pump{0};
    std::chrono::nanoseconds turn_time{0};
    for (auto _ : bench) {
        host.state.prompt_input = "Which identifiers are in the log?";
        const auto turn_start = Clock::now();
        start_ai_turn(host, false);
        // A turn is over only when all three are clear: a reply may still be on its way, or may
        // have arrived and wait for the next pump.
        while (host.state.busy || host.state.reply_receiver || host.state.turn.pending_reply) {
            // Read before the pump, which may change it, so the time is booked under the kind of
            // pump it was.
            const bool processes = host.state.turn.pending_reply.has_value();
            const auto before = Clock::now();
            pump_ai_workflow(host);
            auto& slowest = processes ? slowest_reply_pump : slowest_poll_pump;
            slowest = std::max(slowest, std::chrono::nanoseconds(Clock::now() - before));
            // Outside the pump timings but inside turn_time, so the overhead per turn includes
            // these pauses.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        turn_time += Clock::now() - turn_start;
        if (host.state.status != "Done") bench.SkipWithError(host.state.last_result.c_str());
    }
    const double iterations = static_cast<double>(bench.iterations());
    const double mock_ms = std::chrono::duration<double, std::milli>(mock.time_inside()).count() / iterations;
    bench.counters["mock_ms_per_turn"] = mock_ms;
    bench.counters["overhead_ms_per_turn"] = std::chrono::duration<double, std::milli>(turn_time).count() / iterations - mock_ms;
    // The worst single pump over all iterations, not a mean: the longest a thread calling it was
    // held up.
    bench.counters["slowest_reply_pump_ms"] = std::chrono::duration<double, std::milli>(slowest_reply_pump).count();
    bench.counters["slowest_poll_pump_ms"] = std::chrono::duration<double, std::milli>(slowest_poll_pump).count();
    bench.counters["calls_per_turn"] = host.state.turn.provider_calls;
}
// The fixed count keeps the library from searching for one, which would rebuild the million frames
// for each attempt.
BENCHMARK(BM_WholeTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinalAnswerBody(benchmark::State& bench) {
    // Whole lines of 49 characters are added until the limit is reached: 245 lines, 12,005
    // characters.
    std::string evidence;
    while (evidence.size() < 12000) evidence += "- bus=1 id=0x1A0 frames=1000 EngineSpeed=800 rpm\n";
    for (auto _ : bench) {
        benchmark::DoNotOptimize(build_final_answer_prompt(AiProvider::ChatGpt, "m", "What happened?", evidence));
    }
}
BENCHMARK(BM_FinalAnswerBody)->Unit(benchmark::kMicrosecond);

// Measures only the time from setting the cancel flag to the return of the call.
void BM_StopToReply(benchmark::State& bench) {
    MockProvider mock({chat_reply("never")});
    mock.stall = true;
    const ProviderPost post{AiProvider::Local, mock.endpoint(), "", "{}", "m"};
    for (auto _ : bench) {
        // New for each iteration, as the flag stays true once set and would end the next call at
        // once.
        std::atomic<bool> cancel{false};
        Clock::time_point stopped{};
        std::thread stopper([&] {
            // Gives the call time to connect and send its request, so that the stop meets it
            // waiting for a reply.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Taken before the flag is set, so the measured time cannot come out too short. The
            // main thread reads it only after the join, which makes the plain variable safe to
            // share.
            stopped = Clock::now();
            cancel = true;
        });
        benchmark::DoNotOptimize(post_provider_json(post, cancel));
        // Taken before the join, so that ending the helper thread is not counted.
        const auto replied = Clock::now();
        stopper.join();
        bench.SetIterationTime(std::chrono::duration<double>(replied - stopped).count());
    }
}
// With manual time the 20 ms waits do not count, so without a fixed count the library would run
// many more iterations to fill its minimum time.
BENCHMARK(BM_StopToReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_KeyDerivation(benchmark::State& bench) {
    const std::vector<std::uint8_t> salt(16, 7);
    for (auto _ : bench) benchmark::DoNotOptimize(derive_credential_key("password", salt));
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond);

void BM_ReadinessCheck(benchmark::State& bench) {
    MockProvider mock({chat_reply("ok")});
    // The mock listens inside this very process, so the check is timed on a port that its process
    // does own.
    const auto self = *platform::process_identity(::getpid());
    for (auto _ : bench) benchmark::DoNotOptimize(process_owns_listener(self, mock.port()));
}
BENCHMARK(BM_ReadinessCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace narvo
