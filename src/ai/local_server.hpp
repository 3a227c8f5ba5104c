#pragma once

// The local model server: started from the pack with the watchdog beside it,
// reused while it runs the wanted model, and used only while the listener on
// its port belongs to it. Starting returns at once; the request worker waits
// for the port (wait_until_local_server_ready) before its first post.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/local_pack.hpp"
#include "platform/child_process.hpp"
#include "project/settings.hpp"

namespace narvo {

struct AiAssistantState;

// The first argument that starts this program as the server's watchdog.
inline constexpr std::string_view kWatchdogSwitch = "--narvo-local-ai-watchdog";

// The program's constants, parameters so that tests use a free port and short waits.
struct LocalServerSettings {
    std::uint16_t port = 39219;
    std::chrono::milliseconds ready_timeout{30000};
    std::chrono::milliseconds probe_interval{250};
    // The program run as "{program} --narvo-local-ai-watchdog {parent} {server}";
    // empty: this executable.
    std::filesystem::path watchdog_program;
    PackRoots pack_roots = default_pack_roots();
    // Tests only: runs between the server's start and the watchdog's.
    std::function<void(const platform::ProcessIdentity&)> after_server_start;
};

// One running server as the window holds it. Destroying it ends the server's
// process group and then the watchdog.
class LocalAiServer {
public:
    LocalAiServer(platform::ChildProcess server, std::optional<platform::ChildProcess> watchdog, std::string model_id);
    // A moved-from record holds no process (its destruction stops nothing).
    LocalAiServer(LocalAiServer&& other) noexcept;
    LocalAiServer& operator=(LocalAiServer&& other) noexcept;
    LocalAiServer(const LocalAiServer&) = delete;
    LocalAiServer& operator=(const LocalAiServer&) = delete;
    ~LocalAiServer() { stop(); }

    void stop();
    const std::string& model_id() const { return model_id_; }
    platform::ProcessIdentity identity() const { return server_->identity(); }
    std::chrono::steady_clock::time_point started_at() const { return started_at_; }
    bool has_watchdog() const { return watchdog_.has_value(); }
    // False once the server process has ended (it is then reaped).
    bool running();

private:
    std::optional<platform::ChildProcess> server_;
    std::optional<platform::ChildProcess> watchdog_;
    std::string model_id_;
    std::chrono::steady_clock::time_point started_at_;
};

// What a request worker waits for before posting to a server that is starting.
struct LocalServerReadiness {
    platform::ProcessIdentity server;
    std::chrono::steady_clock::time_point started_at;
    std::uint16_t port = 39219;
    std::chrono::milliseconds ready_timeout{30000};
    std::chrono::milliseconds probe_interval{250};
};

// Whether the slot's server runs the wanted model and may be used: still
// within its start time, or owning the listener on its port. A server that
// may not is stopped and the slot emptied. Cheap enough for every frame.
bool keep_local_ai_server(std::optional<LocalAiServer>& slot, std::string_view wanted, const LocalServerSettings& settings);

// Starts the server for the wanted model: ends a server of ours whose window
// is gone and refuses a port that anything else listens on
// (`free_local_server_port`), finds the pack (hashing its server file) and
// starts the server, which is killed when this process ends, then its
// watchdog. Takes tens of milliseconds, so the window runs it on a thread of
// its own. Never waits for the server.
std::expected<LocalAiServer, std::string> start_local_ai_server(std::string_view wanted, const LocalServerSettings& settings);

// For the Local provider: reuses or (re)starts the server, sets the working
// copies and the state's endpoint and model to the server's, and returns what
// the worker must wait for. Other providers: success at once, nothing changed.
// Never waits for the server.
std::expected<std::optional<LocalServerReadiness>, std::string> launch_local_ai_server(
    std::optional<LocalAiServer>& slot, AiAssistantState& state, AiProvider provider, std::string& endpoint,
    std::string& model, const LocalServerSettings& settings = {});

// Polls (every probe interval, looking at `cancel`) until the port's listener
// belongs to the server: "Local AI server did not become ready on {endpoint}
// within {n} seconds." once the time since its start passes the limit;
// kRequestCanceled when stopped.
std::expected<void, std::string> wait_until_local_server_ready(const LocalServerReadiness& readiness,
                                                               const std::atomic<bool>& cancel);

// The socket inodes listening on the port for 127.0.0.1 (also through the
// wildcard addresses), from /proc/net/tcp and /proc/net/tcp6.
std::set<std::uint64_t> loopback_listeners(std::uint16_t port);
// Whether one of those sockets is open in the process.
bool process_owns_listener(const platform::ProcessIdentity& process, std::uint16_t port);

// Threads for the server from the processor count: 1 below 2, P - 1 up to 4, else P - P/2.
unsigned local_server_threads(std::optional<unsigned> processors);
// The server's arguments after its path: the model, host, port, context and thread settings.
std::vector<std::string> local_server_arguments(const std::filesystem::path& model, std::uint16_t port,
                                                unsigned threads);

}  // namespace narvo
