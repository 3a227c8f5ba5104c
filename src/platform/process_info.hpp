#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>

namespace narvo::platform {

// A process id together with the process's start time (clock ticks since boot,
// field 22 of /proc/<pid>/stat). A recycled pid has a different start time, so
// the pair names one process for good.
struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the process that has pid now; none when no such process exists.
std::optional<ProcessIdentity> process_identity(pid_t pid);

// True while /proc/<pid> names a process that has not ended (a zombie counts as ended).
bool is_process_alive(pid_t pid);

// True while the process named by identity runs: alive and started at the same time.
bool is_same_process_alive(const ProcessIdentity& identity);

// Sends signal to the process group led by identity.pid. Nothing is sent when
// that pid now belongs to another process (a recycled pid). Returns true when
// the signal reached at least one process, false when nothing was left to signal.
std::expected<bool, std::string> kill_process_group(const ProcessIdentity& identity, int signal);

} // namespace narvo::platform
