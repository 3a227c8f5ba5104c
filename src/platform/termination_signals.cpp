#include "platform/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace narvo::platform {
namespace {

std::atomic<bool> g_requested{false};
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work: the flag, one byte into the pipe, or the
// signal's own ending when the exit it asked for already runs.
void on_termination_signal(int signal_number) {
    if (g_requested.exchange(true)) {
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

void catch_termination_signals() {
    if (g_pipe[0] >= 0) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

bool termination_requested() { return g_requested.load(); }

int termination_wake_fd() { return g_pipe[0]; }

}  // namespace narvo::platform
