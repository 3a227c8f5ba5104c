#pragma once

// A virtual X display of its own for window tests: Xvfb picks a free display
// number and names it on its standard output once it accepts clients; the
// server ends with the object.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace narvo::test {

// A program on the search path, or in /usr/bin.
inline std::optional<std::filesystem::path> find_program(std::string_view name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

class XvfbDisplay {
public:
    enum class Outcome { Started, NotInstalled, NoDisplay, Failed };

    // Starts Xvfb with one screen of `screen` ("WxHxDepth") and waits up to
    // `timeout` for its display; `outcome()` and `error()` tell how it went.
    explicit XvfbDisplay(std::chrono::milliseconds timeout, std::string screen = "1280x900x24") {
        const auto xvfb = find_program("Xvfb");
        if (!xvfb) {
            outcome_ = Outcome::NotInstalled;
            return;
        }
        const std::vector<std::string> argv = {xvfb->string(), "-displayfd", "1", "-screen", "0", std::move(screen), "-nolisten", "tcp", "-noreset"};
        platform::SpawnOptions options;
        options.stdout_stream = platform::StdStream::Pipe;
        options.stderr_stream = platform::StdStream::Null;
        auto server = platform::spawn_process(argv, options);
        if (!server) {
            outcome_ = Outcome::Failed;
            error_ = server.error();
            return;
        }
        server_.emplace(std::move(*server));
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (char c = 0; c != '\n';) {
            pollfd ready{server_->stdout_pipe.get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (::poll(&ready, 1, int(std::max<long long>(left.count(), 0))) <= 0) {
                outcome_ = Outcome::Failed;
                error_ = "Xvfb did not report a display in time";
                return;
            }
            if (::read(server_->stdout_pipe.get(), &c, 1) != 1) break;
            if (c != '\n') number += c;
        }
        if (number.empty()) {
            outcome_ = Outcome::NoDisplay;
            return;
        }
        name_ = ":" + number;
        outcome_ = Outcome::Started;
    }
    ~XvfbDisplay() {
        if (server_) {
            (void)server_->kill_group(SIGTERM);
            (void)server_->wait();
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    Outcome outcome() const { return outcome_; }
    const std::string& error() const { return error_; }
    // ":N" once started.
    const std::string& name() const { return name_; }

private:
    std::optional<platform::ChildProcess> server_;
    Outcome outcome_ = Outcome::Failed;
    std::string error_;
    std::string name_;
};

}  // namespace narvo::test
