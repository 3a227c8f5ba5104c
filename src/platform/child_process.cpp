/*
 * Starts child processes with their standard streams inherited, sent to /dev/null or piped to the
 * caller, then waits for them, signals their group and moves bytes through the pipes.
 * spawn_process normally uses posix_spawn; a child that must end with this process is instead
 * forked by one permanent thread and reports a failed start through a pipe of its own. Either way
 * the child leads its own process group and starts with default signal handling. The exit status
 * is collected once and kept in the ChildProcess, because a reaped pid may be given to another
 * process.
 */
#include "platform/child_process.hpp"

#include "platform/os_error.hpp"
#include "platform/search_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace narvo::platform {
namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends are close-on-exec, so a child started at the same moment by another thread does not
// keep a copy. A stray write end would stop the reader from ever seeing the end of the stream.
std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(fmt::format("Cannot create a pipe: {}", os_error_text(errno)));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same attributes and actions twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Sets either the code or the signal; the other field keeps its default.
ExitStatus decode_wait_status(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// What a child forked for `end_with_this_process` does before it runs the
// program, all prepared by the parent: the child only makes system calls.
struct ForkPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    int streams[3] = {-1, -1, -1};  // the descriptor each standard stream takes; -1: /dev/null
    const char* working_dir = nullptr;
    pid_t parent = 0;
    int report = -1;  // where the child writes the errno of a step that failed
};

// Closes the descriptors from `first` to `last`, both included; a range with first > last is
// empty. The bound in the fallback loop keeps it finite when `last` is ~0U.
void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

// Saves errno before write can change it. _exit runs no exit handlers and flushes no stdio
// buffers, which in a forked child are copies of the parent's.
[[noreturn]] void fail_child(int report) {
    const int error = errno;
    ssize_t written = 0;
    do written = ::write(report, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// Runs between fork and exec in a copy of a process that may have many threads. Another thread may
// have held a lock, such as the allocator's, at the fork, so nothing here may allocate or lock.
[[noreturn]] void run_forked_child(const ForkPlan& plan) {
    // Every signal was blocked before the fork: no handler of the parent runs here.
    for (int sig = 1; sig < NSIG; ++sig) {
        // The system lets nobody change the action of these two. The others are reset because an
        // ignored signal would stay ignored after exec.
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    ::setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) {
        int from = plan.streams[fd];
        if (from < 0) {
            from = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (from < 0) fail_child(plan.report);
        }
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
        // cleared by hand. An inherited stream takes this branch.
        if (from == fd) ::fcntl(fd, F_SETFD, 0);
        else if (::dup2(from, fd) < 0) fail_child(plan.report);
        if (plan.streams[fd] < 0 && from != fd) ::close(from);
    }
    // Closes all but the report pipe, on both sides of it. With report = 7 this covers 3 to 6 and
    // then 8 upwards; with report = 3 the first range is 3 to 2 and thus empty.
    close_from(3, static_cast<unsigned>(plan.report) - 1);
    close_from(static_cast<unsigned>(plan.report) + 1, ~0U);
    if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail_child(plan.report);
    // The kernel sends this signal when the thread that forked the child ends, not just the whole
    // process. That is why the fork is done by a thread that lives on.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(plan.report);
    // Must come after prctl: a parent that died before the request triggers no signal, but by then
    // the child has a different parent, which this check notices.
    if (::getppid() != plan.parent) ::_exit(127);  // the process that started it is already gone
    // Signals are let in only now that the default actions are in place. The mask survives exec,
    // so the program would otherwise start with every signal blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, environ);
    // execve returns only when it failed.
    fail_child(plan.report);
}

// Forks the child on the calling thread; the pid, or the errno of the step that failed.
std::expected<pid_t, int> fork_child(ForkPlan plan) {
    // Tells a failed start from a good one: a successful exec closes the child's write end and the
    // read below gets 0 bytes, while a failed step sends its errno. For a missing program the
    // child writes ENOENT, the read gets sizeof(int) bytes and the caller receives ENOENT.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    const UniqueFd read_end(report[0]);
    UniqueFd write_end(report[1]);
    plan.report = write_end.get();
    // Taken before the fork, so the child can compare it with getppid.
    plan.parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) run_forked_child(plan);
    ::setpgid(pid, pid);  // also done by the child: whichever comes first
    // While this copy is open the read below could not reach the end of the pipe.
    write_end.reset();
    int error = 0;
    ssize_t got = 0;
    do got = ::read(read_end.get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return pid;  // the program runs: exec closed the pipe
    int status = 0;
    // Reaps the child that failed, since the caller gets no pid to wait for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::unexpected(error);
}

// The thread that forks the children that end with this process. It lives
// as long as the process (it is never joined and its record never freed) and
// blocks every signal, which its children inherit until their exec.
class ForkThread {
public:
    // Starts the thread on first use and returns the same one afterwards. Null means it could not
    // be started; `running` then stays null, so the next call tries again.
    static ForkThread* get() noexcept {
        static std::mutex starting;
        static ForkThread* running = nullptr;
        try {
            const std::lock_guard lock(starting);
            if (running == nullptr) {
                auto* created = new ForkThread;
                try {
                    std::thread([created] { created->serve(); }).detach();
                } catch (...) {
                    // No thread was started, so nothing else uses the object.
                    delete created;
                    return nullptr;
                }
                running = created;
            }
        } catch (...) {
            return nullptr;
        }
        return running;
    }

    // Hands the plan to the thread and blocks until the result is there. The plan is passed by
    // pointer, which works because the caller's data outlives this wait.
    std::expected<pid_t, int> fork(const ForkPlan& plan) noexcept {
        try {
            const std::lock_guard one_at_a_time(calls_);
            std::unique_lock lock(mutex_);
            plan_ = &plan;
            // An empty result together with a plan is what the thread waits for; the result of the
            // previous call has to go first.
            result_.reset();
            wake_.notify_all();
            wake_.wait(lock, [this] { return result_.has_value(); });
            plan_ = nullptr;
            return *result_;
        } catch (...) {
            return std::unexpected(EAGAIN);
        }
    }

private:
    void serve() noexcept {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        try {
            std::unique_lock lock(mutex_);
            for (;;) {
                // Once the result is set the condition is false, so the same plan is not forked
                // twice before the caller wakes.
                wake_.wait(lock, [this] { return plan_ != nullptr && !result_; });
                result_ = fork_child(*plan_);
                wake_.notify_all();
            }
        } catch (...) {
            // A lock that failed leaves the callers to wait; nothing more is forked.
        }
    }

    // Held for a whole request, so a second caller cannot replace the plan or take the result of
    // the first.
    std::mutex calls_;
    // Guards plan_ and result_. Both sides wait on wake_, each with its own condition.
    std::mutex mutex_;
    std::condition_variable wake_;
    const ForkPlan* plan_ = nullptr;
    std::optional<std::expected<pid_t, int>> result_;
};

} // namespace

// Checks the arguments, prepares the streams and the start settings for both ways of starting,
// finds the program and starts it. The result holds this process's ends of the piped streams.
std::expected<ChildProcess, std::string> spawn_process(std::span<const std::string> argv,
                                                      const SpawnOptions& options) {
    if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("No program to start was given"));
    // The system takes C strings, so the argument would be cut off at the NUL.
    for (const auto& arg : argv)
        if (arg.find('\0') != std::string::npos)
            return std::unexpected(fmt::format("Cannot start {}: an argument holds a NUL character", argv.front()));

    SpawnSetup setup;
    UniqueFd parent_ends[3];
    UniqueFd child_ends[3];  // kept open until the child has started
    const StdStream modes[3] = {options.stdin_stream, options.stdout_stream, options.stderr_stream};
    for (int fd = 0; fd < 3; ++fd) {
        if (modes[fd] == StdStream::Null) {
            posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        } else if (modes[fd] == StdStream::Pipe) {
            auto pipe = make_pipe();
            if (!pipe) return std::unexpected(pipe.error());
            // The child reads its stdin and writes the other two; the parent keeps the opposite
            // end. The dup2 copy in the child is not close-on-exec, so it survives the exec.
            const bool child_reads = fd == 0;
            child_ends[fd] = std::move(child_reads ? pipe->read_end : pipe->write_end);
            parent_ends[fd] = std::move(child_reads ? pipe->write_end : pipe->read_end);
            posix_spawn_file_actions_adddup2(&setup.actions, child_ends[fd].get(), fd);
        }
    }
    // Actions run in the order they were added. This one has to follow the dup2 actions, which
    // still need the pipe ends above 2.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.working_dir.empty()) {
        // A missing folder would otherwise read as a missing program.
        std::error_code ec;
        if (!std::filesystem::is_directory(options.working_dir, ec))
            return std::unexpected(fmt::format("Cannot start {}: the working folder {} does not exist or is not a folder",
                                               argv.front(), options.working_dir.string()));
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
    }

    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    // The values set here take effect only through the flags below. Group 0 makes the child the
    // leader of a new group with its own pid as number, which is what kill_group relies on.
    posix_spawnattr_setsigmask(&setup.attr, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Points into the strings of `argv`, which must stay unchanged until the child has started;
    // the null pointer ends the list.
    std::vector<char*> raw_argv;
    raw_argv.reserve(argv.size() + 1);
    for (const auto& arg : argv) raw_argv.push_back(const_cast<char*>(arg.c_str()));
    raw_argv.push_back(nullptr);

    // A bare name is looked up here, in PATH's absolute elements only: the
    // system's own search would take an empty element as the current folder.
    std::filesystem::path program = argv.front();
    // A name with a slash is used as it stands. If it is relative, it is resolved after the change
    // to the working folder, in both ways of starting.
    if (argv.front().find('/') == std::string::npos) {
        auto found = find_program_in_path(argv.front());
        if (!found) return std::unexpected(fmt::format("Cannot start {}: {}", argv.front(), os_error_text(ENOENT)));
        program = std::move(*found);
    }
    pid_t pid = 0;
    if (options.end_with_this_process) {
        ForkPlan plan;
        // These pointers borrow from locals and from `options`; fork returns only after the child
        // has run exec or failed.
        plan.program = program.c_str();
        plan.argv = raw_argv.data();
        for (int fd = 0; fd < 3; ++fd) plan.streams[fd] = modes[fd] == StdStream::Inherit ? fd : child_ends[fd].get();
        if (!options.working_dir.empty()) plan.working_dir = options.working_dir.c_str();
        ForkThread* thread = ForkThread::get();
        if (thread == nullptr) return std::unexpected(fmt::format("Cannot start {}: {}", argv.front(), os_error_text(EAGAIN)));
        const auto forked = thread->fork(plan);
        if (!forked) return std::unexpected(fmt::format("Cannot start {}: {}", argv.front(), os_error_text(forked.error())));
        pid = *forked;
    } else {
        // posix_spawn returns the error number itself, so errno is not read here.
        const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, raw_argv.data(), environ);
        if (rc != 0) return std::unexpected(fmt::format("Cannot start {}: {}", argv.front(), os_error_text(rc)));
    }

    // The child is not yet waited for, so its /proc entry is still there.
    const ProcessIdentity identity = process_identity(pid).value_or(ProcessIdentity{pid, 0});
    // The child's pipe ends close when this function returns. Only then can a reader of the
    // child's output see its end once the child has closed its own copies.
    return ChildProcess(identity, std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2]));
}

// Returns the exit status, or an empty optional when the time is up. The status is kept because
// waitpid can deliver it only once.
std::expected<std::optional<ExitStatus>, std::string> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (exit_status_) return exit_status_;
    // A negative timeout counts as zero, which still makes one check.
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    // A pidfd becomes readable when the child ends; without one, poll waitpid.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, identity_.pid, 0)));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t rc = ::waitpid(identity_.pid, &status, WNOHANG);
        if (rc == identity_.pid) {
            exit_status_ = decode_wait_status(status);
            return exit_status_;
        }
        if (rc < 0 && errno != EINTR)
            return std::unexpected(fmt::format("Cannot wait for process {}: {}", identity_.pid, os_error_text(errno)));
        // Checked after waitpid, so a child that has already ended is reported even with a zero
        // timeout.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::optional<ExitStatus>();
        // Rounded up: 0.4 ms left gives 1, where rounding down would give 0 and spin until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (pidfd) {
            // A single poll lasts at most a minute, so the count fits an int. A wait of 150
            // seconds takes rounds of 60, 60 and 30.
            pollfd entry{pidfd.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
        } else {
            std::this_thread::sleep_for(std::min(pause, left));
            // The pauses run 1, 2, 4, 8, 16 and then 20 ms: a quick exit is seen soon and a long
            // wait costs little.
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    // An interrupted waitpid leaves the status unset, and the loop tries again.
    while (!exit_status_) {
        int status = 0;
        const pid_t rc = ::waitpid(identity_.pid, &status, 0);
        if (rc == identity_.pid) exit_status_ = decode_wait_status(status);
        else if (rc < 0 && errno != EINTR)
            return std::unexpected(fmt::format("Cannot wait for process {}: {}", identity_.pid, os_error_text(errno)));
    }
    return *exit_status_;
}

std::expected<void, std::string> ChildProcess::kill_group(int signal) {
    // The child has been reaped and its number may be in use elsewhere, so nothing is sent and the
    // call succeeds.
    if (exit_status_) return {};
    auto sent = kill_process_group(identity_, signal);
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// Returns when every copy of the write end is closed, so a grandchild that inherited it can
// prolong the read past the child's exit. On an error the bytes read so far are dropped.
std::expected<std::string, std::string> read_to_end(int fd) {
    std::string result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) result.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) return result;
        else if (errno != EINTR) return std::unexpected(fmt::format("Cannot read: {}", os_error_text(errno)));
    }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    // Block SIGPIPE on this thread for the write, then drop the one it raised.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    // Looked at after blocking and before writing: a SIGPIPE already pending here did not come
    // from this write and must be left for its owner.
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A pipe may take only part of the bytes; the loop goes on with the rest.
        if (n >= 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    // The zero timeout takes the signal that the failed write raised without waiting for another
    // one.
    if (error == EPIPE && !was_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {}
    }
    // Comes after the signal is taken; restoring the mask earlier would deliver it, and its
    // default action ends the process.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (error != 0) return std::unexpected(fmt::format("Cannot write: {}", os_error_text(error)));
    return {};
}

} // namespace narvo::platform
