/*
 * Runs an HTTP server as a child process for the lifetime of one object. The constructor picks a
 * port, starts the server on it and blocks until a TCP connection succeeds, so a test can fetch a
 * URL as soon as the object exists. A start that fails or takes too long is a non-fatal failure,
 * and the test goes on without a working server. The destructor ends the child, so the object must
 * outlive every request made to it.
 */
#pragma once

// A loopback static file server (Python's own http.server) over a folder,
// as a download site answers: files by path, 404 for the rest.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/free_port.hpp"

namespace narvo::test {

class FileSite {
public:
    explicit FileSite(const std::filesystem::path& folder) : port_(free_port()) {
        platform::SpawnOptions options;
        options.stdout_stream = platform::StdStream::Null;
        options.stderr_stream = platform::StdStream::Null;
        auto server = platform::spawn_process(
            std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1",
                                     "--directory", folder.string()},
            options);
        if (!server) {
            ADD_FAILURE() << server.error();
            return;
        }
        // Set only after a successful spawn; when the spawn fails it stays empty and the
        // destructor has nothing to stop.
        server_.emplace(std::move(*server));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The server needs time to begin listening, so it is tried about every 20 ms for up to 20
        // seconds.
        while (!accepts() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(accepts()) << "the file site did not start";
    }
    ~FileSite() {
        // The kill comes before the wait because the server runs until it is stopped, and waiting
        // first would block.
        if (server_) {
            (void)server_->kill_group(SIGKILL);
            (void)server_->wait();
        }
    }
    FileSite(const FileSite&) = delete;
    FileSite& operator=(const FileSite&) = delete;

    // "http://127.0.0.1:{port}/{name}".
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

private:
    bool accepts() const {
        // Each try takes a new socket and closes it again, whether or not the connection
        // succeeded.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::uint16_t port_;
    std::optional<platform::ChildProcess> server_;
};

}  // namespace narvo::test
