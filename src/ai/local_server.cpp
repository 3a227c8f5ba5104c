/*
 * Runs the model server as a child process and decides when its port may be used.
 * launch_local_ai_server keeps the slot's server or starts another, and hands back a readiness
 * record that a worker passes to wait_until_local_server_ready. Keeping and waiting rest on the
 * same test, process_owns_listener, which matches the socket inodes listening on the port against
 * the open descriptors of the server process. An answer on the port alone is therefore not enough:
 * the listener has to belong to the process that was started.
 */
#include "ai/local_server.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <unistd.h>

#include <fmt/format.h>

#include "ai/local_server_port.hpp"
#include "ai/provider.hpp"
#include "ai/state.hpp"
#include "platform/process_info.hpp"
#include "platform/program_path.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// A child whose exit status is already known is not signalled again. Otherwise the whole group is
// killed first and the child then waited for, so that it is reaped before its record is dropped.
// An empty optional is left as it is, which makes repeated calls harmless.
void end_child(std::optional<platform::ChildProcess>& child) {
    if (!child) return;
    if (!child->exit_status()) {
        (void)child->kill_group(SIGKILL);
        (void)child->wait();
    }
    child.reset();
}

// Addresses through which a listener takes 127.0.0.1:port, as /proc/net writes them.
bool reaches_loopback(std::string_view address) {
    return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
           address == "0000000000000000FFFF00000100007F";
}

// Adds to `out` and never clears it, so both tables can fill one set. A table that cannot be
// opened yields no lines and adds nothing. For port 39219 a matching local field is
// "0100007F:9933".
void collect_listeners(const char* table, std::uint16_t port, std::set<std::uint64_t>& out) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        std::uint64_t inode = 0;
        // The inode is the tenth field. The queue pair and the timer pair are each joined by a
        // colon and so read as one word; a row too short to reach the inode is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        const auto colon = local.rfind(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
        unsigned long local_port = 0;
        try {
            local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (...) {
            continue;
        }
        // Inode 0 names no socket, so such a row could not be matched to a process.
        if (local_port == port && reaches_loopback(std::string_view(local).substr(0, colon)) && inode != 0) {
            out.insert(inode);
        }
    }
}

}  // namespace

LocalAiServer::LocalAiServer(platform::ChildProcess server, std::optional<platform::ChildProcess> watchdog,
                             std::string model_id)
    : server_(std::move(server)), watchdog_(std::move(watchdog)), model_id_(std::move(model_id)),
      started_at_(std::chrono::steady_clock::now()) {}

// Moving from an optional leaves it engaged, so each one is exchanged for nullopt; otherwise the
// destructor of the moved-from object would still try to end a child.
LocalAiServer::LocalAiServer(LocalAiServer&& other) noexcept
    : server_(std::exchange(other.server_, std::nullopt)), watchdog_(std::exchange(other.watchdog_, std::nullopt)),
      model_id_(std::exchange(other.model_id_, {})), started_at_(other.started_at_) {}

LocalAiServer& LocalAiServer::operator=(LocalAiServer&& other) noexcept {
    if (this != &other) {
        // The server held so far is ended before its members are overwritten. The self-assignment
        // test above keeps this from killing the very server being assigned.
        stop();
        server_ = std::exchange(other.server_, std::nullopt);
        watchdog_ = std::exchange(other.watchdog_, std::nullopt);
        model_id_ = std::exchange(other.model_id_, {});
        started_at_ = other.started_at_;
    }
    return *this;
}

// The server goes first, so the watchdog is still there while the server is being ended.
// Afterwards server_ is empty, and identity(), which dereferences it, must not be called.
void LocalAiServer::stop() {
    end_child(server_);
    end_child(watchdog_);
    model_id_.clear();
}

bool LocalAiServer::running() {
    if (!server_ || server_->exit_status()) return false;
    // A zero wait only polls. A wait that fails counts as not running, so the caller replaces the
    // server instead of relying on it.
    const auto ended = server_->wait_for(std::chrono::milliseconds(0));
    return ended && !*ended;
}

std::set<std::uint64_t> loopback_listeners(std::uint16_t port) {
    std::set<std::uint64_t> out;
    collect_listeners("/proc/net/tcp", port, out);
    collect_listeners("/proc/net/tcp6", port, out);
    return out;
}

// Reads the links in /proc/{pid}/fd. When that folder cannot be opened the loop does not run and
// the answer is false, the same as for a process without the socket.
bool process_owns_listener(const platform::ProcessIdentity& process, std::uint16_t port) {
    const auto listeners = loopback_listeners(port);
    if (listeners.empty() || !platform::is_same_process_alive(process)) return false;
    std::error_code ec;
    for (fs::directory_iterator it(fmt::format("/proc/{}/fd", process.pid), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string target = fs::read_symlink(it->path(), ec).string();
        if (ec) {
            // A descriptor may close between listing and reading. The error is cleared because the
            // loop condition would otherwise end the search at this entry.
            ec.clear();
            continue;
        }
        if (!target.starts_with("socket:[") || !target.ends_with("]")) continue;
        try {
            // "socket:[12345]" has 14 characters: 8 before the number and one after it, so 14 - 9
            // = 5 digits are taken.
            if (listeners.contains(std::stoull(target.substr(8, target.size() - 9)))) {
                // Checked again because the process could have ended and its number been reused
                // while the descriptors were read.
                return platform::is_same_process_alive(process);
            }
        } catch (...) {
        }
    }
    return false;
}

// For example 4 processors give 3 threads, 5 give 5 - 2 = 3, and 8 give 4. An unknown count is
// treated like a single processor.
unsigned local_server_threads(std::optional<unsigned> processors) {
    if (!processors || *processors < 2) return 1;
    if (*processors <= 4) return *processors - 1;
    return *processors - *processors / 2;
}

std::vector<std::string> local_server_arguments(const fs::path& model, std::uint16_t port, unsigned threads) {
    const std::string n = std::to_string(threads);
    return {"-m", model.string(), "--host", std::string(kLocalAiHost), "--port", std::to_string(port), "-c", "16384",
            "--parallel", "1", "--threads", n, "--threads-batch", n, "--cache-ram", "1024", "--reasoning-budget",
            "256", "--prio", "0"};
}

bool keep_local_ai_server(std::optional<LocalAiServer>& slot, std::string_view wanted, const LocalServerSettings& settings) {
    if (!slot) return false;
    if (slot->running() && slot->model_id() == wanted) {
        // A server still loading its model may not listen yet, so the port is not asked about
        // during this time. With a limit of 30 seconds, a server without its port is kept at 10
        // seconds and stopped at 31.
        const bool starting = std::chrono::steady_clock::now() - slot->started_at() < settings.ready_timeout;
        if (starting || process_owns_listener(slot->identity(), settings.port)) return true;
    }
    slot.reset();  // stops it
    return false;
}

std::expected<LocalAiServer, std::string> start_local_ai_server(std::string_view wanted, const LocalServerSettings& settings) {
    const auto pack = locate_local_ai_pack(wanted, settings.pack_roots);
    // The port is freed before the pack's result is looked at, so a leftover server is ended even
    // when no pack is found, and a port error is reported ahead of a pack error.
    const auto freed = free_local_server_port(settings.port, pack ? std::optional<fs::path>(pack->server) : std::nullopt);
    if (!freed) return std::unexpected(freed.error());
    if (!pack) return std::unexpected(pack.error());
    // This reads the whole model file, so it comes after the cheaper reasons to refuse.
    if (auto checked = check_installed_model(*pack, settings.pack_roots); !checked) return std::unexpected(checked.error());

    // sysconf returns -1 on failure, which is passed on as an unknown count.
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<std::string> argv{pack->server.string()};
    for (std::string& argument : local_server_arguments(
             pack->model, settings.port,
             local_server_threads(processors > 0 ? std::optional<unsigned>(static_cast<unsigned>(processors)) : std::nullopt))) {
        argv.push_back(std::move(argument));
    }
    platform::SpawnOptions options;
    options.end_with_this_process = true;
    auto server = platform::spawn_process(argv, options);
    if (!server) {
        return std::unexpected(fmt::format("Failed to start local AI server: {}\nserver: {}\nmodel: {}", server.error(),
                                           pack->server.string(), pack->model.string()));
    }
    if (settings.after_server_start) settings.after_server_start(server->identity());
    // The watchdog outlives this process, to end the server's own children.
    std::optional<platform::ChildProcess> watchdog;
    const auto watchdog_program = settings.watchdog_program.empty() ? platform::current_executable_path()
                                                                    : std::optional<fs::path>(settings.watchdog_program);
    if (watchdog_program) {
        // window_of_watchdog in the port code reads these by position: the switch, this window's
        // process, then the server's. Both sides must change together.
        const std::vector<std::string> watchdog_argv{watchdog_program->string(), std::string(kWatchdogSwitch),
                                                     std::to_string(::getpid()), std::to_string(server->pid())};
        // A watchdog that fails to start does not fail the launch; the server is then held without
        // one.
        if (auto started = platform::spawn_process(watchdog_argv)) watchdog.emplace(std::move(*started));
    }
    return LocalAiServer(std::move(*server), std::move(watchdog), std::string(wanted));
}

std::expected<std::optional<LocalServerReadiness>, std::string> launch_local_ai_server(
    std::optional<LocalAiServer>& slot, AiAssistantState& state, AiProvider provider, std::string& endpoint,
    std::string& model, const LocalServerSettings& settings) {
    if (provider != AiProvider::Local) return std::nullopt;
    const std::string wanted = canonical_local_model_id(model);
    // When this is false the slot is already empty. If the start then fails, it stays empty and
    // the endpoint, the model and the state keep their values.
    if (!keep_local_ai_server(slot, wanted, settings)) {
        auto started = start_local_ai_server(wanted, settings);
        if (!started) return std::unexpected(started.error());
        slot.emplace(std::move(*started));
    }
    endpoint = local_ai_endpoint(settings.port);
    model = wanted;
    state.endpoint = endpoint;
    state.model = model;
    return LocalServerReadiness{slot->identity(), slot->started_at(), settings.port, settings.ready_timeout,
                                settings.probe_interval};
}

std::expected<void, std::string> wait_until_local_server_ready(const LocalServerReadiness& readiness,
                                                               const std::atomic<bool>& cancel) {
    for (;;) {
        if (cancel.load()) return std::unexpected(std::string(kRequestCanceled));
        // Ownership is tested before the time limit, so a server that is ready by the last probe
        // still succeeds, and at least one probe is made however late the wait begins.
        if (process_owns_listener(readiness.server, readiness.port)) return {};
        if (std::chrono::steady_clock::now() - readiness.started_at >= readiness.ready_timeout) {
            return std::unexpected(fmt::format(
                "Local AI server did not become ready on {} within {} seconds.", local_ai_endpoint(readiness.port),
                std::chrono::duration_cast<std::chrono::seconds>(readiness.ready_timeout).count()));
        }
        const auto step = std::chrono::milliseconds(20);
        // The interval is slept in short steps so that a cancel is noticed after about 20
        // milliseconds. An interval of 250 takes 13 steps, about 260 milliseconds.
        for (auto waited = std::chrono::milliseconds(0); waited < readiness.probe_interval && !cancel.load(); waited += step) {
            std::this_thread::sleep_for(step);
        }
    }
}

}  // namespace narvo
