#include "support/program_run.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"

namespace narvo::testing {

namespace {

// Reads the child's standard output to its end; `watch` sees the text read so far after each read.
std::string read_output(int fd, const std::function<void(const std::string&)>& watch) {
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (watch) watch(text);
    }
}

ProgramRun run_watched(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds timeout,
                       const std::function<void(const std::string&)>& watch) {
    platform::SpawnOptions options;
    options.stdin_stream = platform::StdStream::Pipe;
    options.stdout_stream = platform::StdStream::Pipe;
    options.stderr_stream = platform::StdStream::Pipe;
    auto child = platform::spawn_process(argv, options);
    ProgramRun run;
    if (!child) {
        run.err = child.error();
        return run;
    }
    std::thread writer([&] {
        (void)platform::write_all(child->stdin_pipe.get(), input);
        child->stdin_pipe.reset();
    });
    std::thread err_reader([&] { run.err = platform::read_to_end(child->stderr_pipe.get()).value_or(""); });
    run.out = read_output(child->stdout_pipe.get(), watch);
    err_reader.join();
    writer.join();
    const auto status = child->wait_for(timeout);
    if (status && *status && (*status)->code) run.code = *(*status)->code;
    if (!status || !*status) {
        child->kill_group(SIGKILL);
        child->wait();
    }
    return run;
}

}  // namespace

ProgramRun run_narvo(const std::vector<std::string>& args, const std::string& input, std::chrono::seconds timeout) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), NARVO_EXECUTABLE);
    return run_program(argv, input, timeout);
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds timeout) {
    return run_watched(argv, input, timeout, {});
}

ProgramRun run_narvo_then(const std::vector<std::string>& args, const std::string& shown, const std::function<void()>& then,
                          std::chrono::seconds timeout) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), NARVO_EXECUTABLE);
    bool done = false;
    return run_watched(argv, "", timeout, [&](const std::string& out) {
        if (done || out.find(shown) == std::string::npos) return;
        done = true;
        then();
    });
}

ProgramRun run_narvo_on_terminal(const std::vector<std::string>& args, const std::string& typed_after, const std::string& input,
                                 std::chrono::seconds timeout) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), NARVO_EXECUTABLE);
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ProgramRun run;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!typed && run.out.find(typed_after) != std::string::npos) {
            (void)!::write(terminal, input.data(), input.size());
            typed = true;
        }
        pollfd fd{terminal, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        // The terminal reports an error once the program and its children closed it.
        if (n <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace narvo::testing
