#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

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

// What the system shows of another process. Each reader gives nothing (an
// empty list) when the process is gone or the system does not let this user
// see it; none lets an exception out.

// The ids of the processes that run now.
std::vector<pid_t> running_process_ids();
// The id of the process's parent (field 4 of /proc/<pid>/stat).
std::optional<pid_t> parent_process_id(pid_t pid);
// The process's arguments, its program name first, from /proc/<pid>/cmdline.
std::vector<std::string> process_arguments(pid_t pid);
// The executable file the process runs, where /proc/<pid>/exe may be read.
std::optional<std::filesystem::path> process_executable(pid_t pid);
// The user the process runs as (the owner of /proc/<pid>).
std::optional<uid_t> process_user(pid_t pid);
// The socket inodes open in the process (its /proc/<pid>/fd links "socket:[n]").
std::set<std::uint64_t> process_sockets(pid_t pid);

} // namespace narvo::platform
