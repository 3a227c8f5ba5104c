#include "app/watchdog.hpp"

#include <csignal>
#include <limits>
#include <thread>

#include "platform/process_info.hpp"

namespace narvo {

namespace {

// Only a positive process id names one process; 0 and values that wrap to a
// negative pid_t would address process groups or every process.
bool names_one_process(std::uint32_t pid) { return pid > 0 && pid <= std::uint32_t(std::numeric_limits<pid_t>::max()); }

}  // namespace

void run_watchdog_mode(const WatchdogMode& mode, std::chrono::milliseconds interval) {
    if (!mode.parent_pid || !mode.server_pid) return;
    if (!names_one_process(*mode.server_pid)) return;
    const auto parent = names_one_process(*mode.parent_pid)
                            ? platform::process_identity(static_cast<pid_t>(*mode.parent_pid))
                            : std::nullopt;
    const auto server = platform::process_identity(static_cast<pid_t>(*mode.server_pid));
    const auto parent_alive = [&] { return parent && platform::is_same_process_alive(*parent); };

    if (parent_alive()) {
        for (;;) {
            if (!server || !platform::is_same_process_alive(*server)) return;
            std::this_thread::sleep_for(interval);
            if (!parent_alive()) break;
        }
    }
    if (!server) return;
    // The server leads its own process group; end the whole group. A server
    // that is not a group leader is ended alone, still only while it is the
    // process that was started.
    const auto group = platform::kill_process_group(*server, SIGKILL);
    if ((!group || !*group) && platform::is_same_process_alive(*server)) ::kill(server->pid, SIGKILL);
}

}  // namespace narvo
