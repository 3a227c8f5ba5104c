#pragma once

#include "platform/process_info.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace narvo::platform {

// What a child's standard stream is connected to.
enum class StdStream {
    Null,     // /dev/null
    Inherit,  // the same stream as this process
    Pipe,     // a pipe whose other end is in ChildProcess
};

struct SpawnOptions {
    StdStream stdin_stream = StdStream::Null;
    StdStream stdout_stream = StdStream::Null;
    StdStream stderr_stream = StdStream::Null;
    std::filesystem::path working_dir{};  // empty: this process's working folder
    // The child is killed (SIGKILL) when this process ends, however it ends,
    // and ends before it runs anything when this process is already gone. The
    // kernel sends that signal when the thread that forked the child ends, so
    // such a child is forked from a thread that lives as long as this process.
    bool end_with_this_process = false;
};

// How a child ended: exited with a code, or killed by a signal.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code == 0; }
};

// A started child process, leader of its own process group. Destroying it
// closes the pipe ends but neither waits for nor kills the child.
class ChildProcess {
public:
    ChildProcess(ProcessIdentity identity, UniqueFd stdin_end, UniqueFd stdout_end, UniqueFd stderr_end)
        : stdin_pipe(std::move(stdin_end)), stdout_pipe(std::move(stdout_end)),
          stderr_pipe(std::move(stderr_end)), identity_(identity) {}
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;

    pid_t pid() const { return identity_.pid; }
    const ProcessIdentity& identity() const { return identity_; }
    // Set once the child has been waited for.
    const std::optional<ExitStatus>& exit_status() const { return exit_status_; }

    // Waits until the child ends or timeout passes; none on time-out.
    std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds timeout);
    // Waits until the child ends.
    std::expected<ExitStatus, std::string> wait();
    // Sends signal to the child's process group. Does nothing once the child has
    // been waited for, as its pid may then belong to another process.
    std::expected<void, std::string> kill_group(int signal);

    // This process's ends of the pipes asked for in SpawnOptions (else invalid).
    // Close stdin_pipe to give the child end of input.
    UniqueFd stdin_pipe;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;

private:
    ProcessIdentity identity_;
    std::optional<ExitStatus> exit_status_;
};

// Starts argv[0] with the arguments argv (never through a shell). A program
// name without "/" is looked up in PATH's absolute elements (empty and relative
// ones are skipped). A working folder that does not exist is named in the error. The child gets default signal
// handling, an empty signal mask, no descriptors beyond 0-2, and its own
// process group.
std::expected<ChildProcess, std::string> spawn_process(std::span<const std::string> argv,
                                                      const SpawnOptions& options = {});

// Reads fd until end of file. With both stdout and stderr piped, drain them
// from two threads (or leave one as Null): a child blocked on a full pipe never ends.
std::expected<std::string, std::string> read_to_end(int fd);

// Writes all of bytes to fd. A reader that has gone gives an error, not SIGPIPE.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

} // namespace narvo::platform
