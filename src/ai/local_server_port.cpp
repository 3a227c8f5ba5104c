/*
 * Clears the local server's port before a new server is spawned. free_local_server_port takes the
 * inodes listening on the port, finds the processes that hold them and asks is_stale_server about
 * each: a stale one is killed, and the first other one that can be named ends the attempt with an
 * error. A watchdog's command line is the first evidence of which window a server belongs to; the
 * executable and the parent process count only when no watchdog names it.
 */
#include "ai/local_server_port.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ai/local_server.hpp"
#include "base/printable_text.hpp"
#include "platform/process_info.hpp"
#include "platform/program_path.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// Accepts digits only, at most nine, so the value fits both long and pid_t and stol cannot
// overflow. Empty text, signs, spaces and "0" give nothing.
std::optional<pid_t> process_id_argument(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return std::nullopt;
    const long value = std::stol(text);
    if (value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The window that the watchdog of `server` names, when one runs as this user.
std::optional<pid_t> window_of_watchdog(pid_t server, const std::vector<pid_t>& processes) {
    const uid_t me = ::getuid();
    for (const pid_t pid : processes) {
        const std::vector<std::string> arguments = platform::process_arguments(pid);
        // The positions are those start_local_ai_server writes: program, switch, window, server.
        if (arguments.size() < 4 || arguments[1] != kWatchdogSwitch) continue;
        // An unreadable server number is an empty optional, which never equals a process number,
        // so that watchdog is passed over.
        if (process_id_argument(arguments[3]) != server || platform::process_user(pid) != me) continue;
        if (const auto window = process_id_argument(arguments[2])) return window;
    }
    return std::nullopt;
}

bool same_file(const fs::path& a, const fs::path& b) {
    // Compares the files themselves, not their spelling, so links to one file match. A path that
    // cannot be looked at is no match.
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Whether the process runs the file: as its executable, or as the script its
// interpreter was given.
bool runs_file(pid_t pid, const fs::path& file) {
    if (const auto executable = platform::process_executable(pid); executable && same_file(*executable, file)) return true;
    const std::vector<std::string> arguments = platform::process_arguments(pid);
    // For a script the executable is the interpreter, and the script's path follows as the second
    // argument. Later arguments are not looked at, so a program merely given the file as an option
    // does not count.
    for (std::size_t i = 0; i < std::min<std::size_t>(arguments.size(), 2); ++i) {
        if (!arguments[i].empty() && same_file(arguments[i], file)) return true;
    }
    return false;
}

// A running Narvo program: this executable, or one named "narvo" (another build).
bool is_narvo_program(pid_t pid) {
    const auto executable = platform::process_executable(pid);
    if (!executable) return false;
    if (executable->filename() == "narvo") return true;
    const auto mine = platform::current_executable_path();
    return mine && same_file(*executable, *mine);
}

bool is_stale_server(pid_t pid, const std::optional<fs::path>& server_executable, const std::vector<pid_t>& processes) {
    // A watchdog's word is final: while its window lives the server is not stale, whatever its
    // parent is.
    if (const auto window = window_of_watchdog(pid, processes)) return !platform::is_process_alive(*window);
    if (!server_executable || platform::process_user(pid) != ::getuid() || !runs_file(pid, *server_executable)) return false;
    // An orphan is handed to another process, often process 1, so a living parent that is not a
    // Narvo program also means that the window is gone.
    const auto parent = platform::parent_process_id(pid);
    return !parent || !platform::is_process_alive(*parent) || !is_narvo_program(*parent);
}

// Falls back to the command line when the executable cannot be read; the result is empty when
// neither is available.
std::string program_name(pid_t pid) {
    if (const auto executable = platform::process_executable(pid)) return executable->filename().string();
    const std::vector<std::string> arguments = platform::process_arguments(pid);
    return arguments.empty() ? std::string() : fs::path(arguments.front()).filename().string();
}

}  // namespace

std::expected<void, std::string> free_local_server_port(std::uint16_t port, const std::optional<fs::path>& server_executable,
                                                        std::chrono::milliseconds end_wait) {
    const auto listeners = loopback_listeners(port);
    if (listeners.empty()) return {};
    const std::vector<pid_t> processes = platform::running_process_ids();
    std::vector<platform::ProcessIdentity> ended;
    for (const pid_t pid : processes) {
        const auto sockets = platform::process_sockets(pid);
        if (std::ranges::none_of(sockets, [&](std::uint64_t inode) { return listeners.contains(inode); })) continue;
        // Taken before the staleness test, so that the kill below is tied to the process that was
        // examined. Without an identity nothing is killed.
        const auto identity = platform::process_identity(pid);
        if (identity && pid != ::getpid() && is_stale_server(pid, server_executable, processes)) {
            (void)platform::kill_process_group(*identity, SIGKILL);
            // The group kill may not have reached the process, for instance when it does not lead
            // a group of its own.
            if (platform::is_same_process_alive(*identity)) ::kill(pid, SIGKILL);
            ended.push_back(*identity);
            continue;
        }
        const std::string name = program_name(pid);
        // A nameless holder does not end the search; if the port stays taken, the text at the end
        // reports it without a name.
        if (name.empty()) continue;
        return std::unexpected(fmt::format(
            "Port {} on 127.0.0.1 is used by another program ({}, process {}); the local AI server was not started.", port,
            printable_text(name), pid));
    }
    const auto deadline = std::chrono::steady_clock::now() + end_wait;
    // A killed process closes its sockets only as it exits, so the port is polled for a while.
    // When nothing was ended there is nothing to wait for.
    while (!ended.empty() && !loopback_listeners(port).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read afresh, so a listener that left by itself in the meantime also counts as a free port.
    if (loopback_listeners(port).empty()) return {};
    return std::unexpected(
        fmt::format("Port {} on 127.0.0.1 is used by another program; the local AI server was not started.", port));
}

}  // namespace narvo
